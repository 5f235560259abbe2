#pragma once
// The X server's core keyboard mapping: which keysyms each keycode carries.
#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "util/result.hpp"

namespace murlowen::platform {

class KeyboardMap {
 public:
  KeyboardMap(xcb_keycode_t min_keycode, xcb_keycode_t max_keycode, std::uint8_t per_keycode,
              std::vector<xcb_keysym_t> keysyms);

  xcb_keycode_t min_keycode() const { return min_; }
  xcb_keycode_t max_keycode() const { return max_; }
  std::uint8_t per_keycode() const { return per_keycode_; }

  // The keysyms of one keycode (per_keycode() of them; 0 is NoSymbol).
  std::vector<xcb_keysym_t> keysyms(xcb_keycode_t keycode) const;
  // Keycodes whose first keysym is `keysym`: what the key types without any modifier.
  std::vector<xcb_keycode_t> keycodes_typing(xcb_keysym_t keysym) const;
  // Keycodes that carry no keysym at all.
  std::vector<xcb_keycode_t> unbound_keycodes() const;

 private:
  xcb_keycode_t min_;
  xcb_keycode_t max_;
  std::uint8_t per_keycode_;
  std::vector<xcb_keysym_t> keysyms_;
};

util::Result<KeyboardMap> read_keyboard_map(xcb_connection_t* connection);

}  // namespace murlowen::platform
