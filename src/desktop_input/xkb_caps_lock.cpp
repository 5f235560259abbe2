/*
 * Reads and sets the Caps Lock state through XKB, and wraps both in an object that unlocks on
 * construction and locks again on destruction.
 */
#include "desktop_input/xkb_caps_lock.hpp"

// xcb/xkb.h names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "desktop_input/xcb_display.hpp"

namespace murlowen::platform {

namespace {

// The server refuses other XKB requests on a connection until this exchange has taken place.
bool use_xkb(xcb_connection_t* c) {
  XcbPtr<xcb_xkb_use_extension_reply_t> reply(xcb_xkb_use_extension_reply(
      c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
  return reply != nullptr && reply->supported != 0;
}

void set_caps_lock(xcb_connection_t* c, bool on) {
  // The first mask limits the change to Lock, so Num Lock and the rest keep their state.
  xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK,
                           on ? XCB_MOD_MASK_LOCK : 0, 0, 0, 0, 0, 0);
  xcb_sync(c);
}

}  // namespace

bool caps_lock_on(xcb_connection_t* c) {
  if (!use_xkb(c)) return false;
  XcbPtr<xcb_xkb_get_state_reply_t> state(
      xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
  if (!state) return false;
  return (state->lockedMods & XCB_MOD_MASK_LOCK) != 0;
}

CapsLockPause::CapsLockPause(xcb_connection_t* connection) : connection_(connection) {
  was_locked_ = caps_lock_on(connection_);
  if (was_locked_) set_caps_lock(connection_, false);
}

CapsLockPause::~CapsLockPause() {
  // Needs the connection still open, so an owner must destroy this object before its display.
  if (was_locked_) set_caps_lock(connection_, true);
}

}  // namespace murlowen::platform
