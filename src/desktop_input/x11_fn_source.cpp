/*
 * Listens for raw key events on a connection of its own and reports when the Fn key goes down or
 * up. open() checks XInput 2, selects the events and loads the keymap; drain() then passes each
 * queued event to handle(), which tracks held keycodes and reloads the keymap when it changes.
 * x11_readiness() makes similar checks on a separate connection that lasts only for the call.
 */
#include "desktop_input/x11_fn_source.hpp"

#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include "desktop_input/x11_keymap.hpp"

namespace murlowen::platform {

namespace {

// The keysym XF86Fn (KEY_FN's keysym; its header builds it with a macro it then undefines).
constexpr xcb_keysym_t kXF86Fn = 0x10081000 + 0x1D0;

// XInput 2.1 and later deliver raw events even while another client grabs the keyboard.
constexpr std::uint16_t kXiMajor = 2;
constexpr std::uint16_t kXiMinor = 2;

// The version query does more than test: XInput 2 expects a client to announce its version before
// using the other requests.
bool has_xinput2(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_input_id);
  if (ext == nullptr || ext->present == 0) return false;
  XcbPtr<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
      connection, xcb_input_xi_query_version(connection, kXiMajor, kXiMinor), nullptr));
  return version != nullptr && version->major_version >= 2;
}

}  // namespace

util::Result<std::unique_ptr<X11FnSource>> X11FnSource::open(const char* display) {
  auto opened = open_xcb_display(display);
  if (!opened) return std::move(opened).error();
  std::unique_ptr<X11FnSource> source(new X11FnSource(std::move(opened).value()));
  xcb_connection_t* c = source->display_.get();
  if (!has_xinput2(c)) return util::Error("the X server has no XInput 2 extension");
  // Generic events from all extensions share one type, so handle() needs this opcode to pick out
  // those of XInput.
  source->xi_opcode_ = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;

  // The request expects the mask words straight after the header, so `bits` has to follow `head`,
  // and mask_len counts it as one 32-bit word.
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
  } mask{};
  // Master devices only: selecting every device would deliver a keystroke from the physical
  // keyboard and again from its master.
  mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
  mask.head.mask_len = 1;
  mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
  // The checked form waits for the server's verdict, so a refusal surfaces here and not later as
  // an event.
  XcbPtr<xcb_generic_error_t> error(xcb_request_check(
      c, xcb_input_xi_select_events_checked(c, source->display_.root, 1, &mask.head)));
  if (error) return util::Error("the X server refused raw key events");

  source->reload_keymap();
  // reload_keymap() fails silently, so a connection lost on the way is caught here.
  if (xcb_connection_has_error(c) != 0) return util::Error("lost the X connection");
  return source;
}

int X11FnSource::fd() const {
  return xcb_get_file_descriptor(display_.get());
}

// xcb_poll_for_event gives null both for an empty queue and for a broken connection; the error
// check tells them apart.
bool X11FnSource::drain(const std::function<void(bool down)>& on_change) {
  xcb_connection_t* c = display_.get();
  while (XcbPtr<xcb_generic_event_t> event{xcb_poll_for_event(c)}) handle(*event, on_change);
  return xcb_connection_has_error(c) == 0;
}

void X11FnSource::reload_keymap() {
  auto map = read_keyboard_map(display_.get());
  if (!map) return;  // only when the connection is gone, which drain() reports
  const auto codes = map->keycodes_typing(kXF86Fn);
  // Only the bindings are replaced. `down_` stays as it is, so a key held across the change is
  // still known to be down.
  fn_keycodes_ = std::set<xcb_keycode_t>(codes.begin(), codes.end());
}

void X11FnSource::handle(const xcb_generic_event_t& event,
                         const std::function<void(bool)>& on_change) {
  // Clears the top bit, which marks events sent by another client, so that the type compares
  // cleanly.
  const std::uint8_t type = event.response_type & 0x7f;
  if (type == XCB_MAPPING_NOTIFY) {
    const auto& notify = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
    if (notify.request == XCB_MAPPING_KEYBOARD) reload_keymap();
    return;
  }
  if (type != XCB_GE_GENERIC) return;
  const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
  if (generic.extension != xi_opcode_) return;
  const auto& raw = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event);
  const auto keycode = static_cast<xcb_keycode_t>(raw.detail);
  // Taken before `down_` changes; an event that leaves pressed() as it was, such as a second press
  // of a keycode already held, is not reported.
  const bool was_pressed = pressed();
  if (generic.event_type == XCB_INPUT_RAW_KEY_PRESS) {
    if (fn_keycodes_.count(keycode) != 0) down_.insert(keycode);
  } else if (generic.event_type == XCB_INPUT_RAW_KEY_RELEASE) {
    // Also for a key unbound from XF86Fn while it was held: its release still ends the press.
    down_.erase(keycode);
  }
  if (pressed() != was_pressed) on_change(pressed());
}

// Fills the result step by step and returns early with what is known: without XInput 2 `typing` is
// still reported, but the keymap is not read, as a bound key could not be watched.
X11Readiness x11_readiness(const char* display) {
  X11Readiness out;
  auto opened = open_xcb_display(display);
  if (!opened) return out;
  out.reachable = true;
  xcb_connection_t* c = opened->get();
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  out.typing = xtest != nullptr && xtest->present != 0;
  if (!has_xinput2(c)) return out;
  auto map = read_keyboard_map(c);
  out.fn_key = map && !map->keycodes_typing(kXF86Fn).empty();
  return out;
}

}  // namespace murlowen::platform
