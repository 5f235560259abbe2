#pragma once
// The Fn key as the X server sees it: XInput2 raw key events, selected on the root window, for
// every keycode that the keymap binds to XF86Fn. Observation only: nothing is grabbed, so every
// key still reaches its window. A change of the keymap is picked up at once.
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "desktop_input/xcb_display.hpp"
#include "util/result.hpp"

namespace murlowen::platform {

class X11FnSource {
 public:
  // Connects to `display` ($DISPLAY when null); fails when the server lacks XInput 2.
  static util::Result<std::unique_ptr<X11FnSource>> open(const char* display = nullptr);

  // The connection's descriptor, readable when the server sent something.
  int fd() const;
  // Handles everything the server has sent so far and reports each change of the key's state.
  // False once the connection is lost.
  bool drain(const std::function<void(bool down)>& on_change);
  // Whether any key bound to XF86Fn is down.
  bool pressed() const { return !down_.empty(); }
  // The keycodes that type XF86Fn now.
  const std::set<xcb_keycode_t>& fn_keycodes() const { return fn_keycodes_; }

 private:
  explicit X11FnSource(XcbDisplay display) : display_(std::move(display)) {}
  void reload_keymap();
  void handle(const xcb_generic_event_t& event, const std::function<void(bool)>& on_change);

  XcbDisplay display_;
  std::uint8_t xi_opcode_ = 0;
  std::set<xcb_keycode_t> fn_keycodes_;
  // Fn keys held now. A set, so that a repeated press or a second release changes nothing.
  std::set<xcb_keycode_t> down_;
};

// What the X server of `display` ($DISPLAY when null) offers dictation now.
struct X11Readiness {
  bool reachable = false;
  bool typing = false;  // XTEST
  bool fn_key = false;  // XInput 2, and a keycode that types XF86Fn
};
X11Readiness x11_readiness(const char* display = nullptr);

}  // namespace murlowen::platform
