#pragma once
// Caps Lock switched off for a while: the X server (and the clients after it) would otherwise
// change the case of typed letters. Put back as it was when this ends.
#include <xcb/xcb.h>

namespace murlowen::platform {

class CapsLockPause {
 public:
  // Switches the lock off when it is on. Without XKB nothing can be done, and nothing is.
  explicit CapsLockPause(xcb_connection_t* connection);
  ~CapsLockPause();
  CapsLockPause(const CapsLockPause&) = delete;
  CapsLockPause& operator=(const CapsLockPause&) = delete;

 private:
  xcb_connection_t* connection_;
  bool was_locked_ = false;
};

// Whether Caps Lock is on now; nothing without XKB.
bool caps_lock_on(xcb_connection_t* connection);

}  // namespace murlowen::platform
