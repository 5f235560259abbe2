/*
 * Takes one copy of the server's keyboard mapping and answers questions from it without asking the
 * server again. The table is flat, with an equal run of keysyms for each keycode, and both
 * searches read it through keysyms(), which does the bounds checks. A keymap changed later shows
 * only in a map that is read anew.
 */
#include "desktop_input/x11_keymap.hpp"

#include <algorithm>

#include "desktop_input/xcb_display.hpp"

namespace murlowen::platform {

KeyboardMap::KeyboardMap(xcb_keycode_t min_keycode, xcb_keycode_t max_keycode,
                         std::uint8_t per_keycode, std::vector<xcb_keysym_t> keysyms)
    : min_(min_keycode),
      max_(max_keycode),
      per_keycode_(per_keycode),
      keysyms_(std::move(keysyms)) {}

std::vector<xcb_keysym_t> KeyboardMap::keysyms(xcb_keycode_t keycode) const {
  if (keycode < min_ || keycode > max_ || per_keycode_ == 0) return {};
  // Rows start at min_, not at keycode 0: with min_ 8 and 7 keysyms per keycode, keycode 10 starts
  // at index 14.
  const std::size_t first = static_cast<std::size_t>(keycode - min_) * per_keycode_;
  if (first + per_keycode_ > keysyms_.size()) return {};
  return {keysyms_.begin() + static_cast<std::ptrdiff_t>(first),
          keysyms_.begin() + static_cast<std::ptrdiff_t>(first + per_keycode_)};
}

std::vector<xcb_keycode_t> KeyboardMap::keycodes_typing(xcb_keysym_t keysym) const {
  std::vector<xcb_keycode_t> out;
  // The counter is an int because a byte would wrap from 255 to 0 and the loop would never end
  // when max_ is 255.
  for (int code = min_; code <= max_; ++code) {
    const auto syms = keysyms(static_cast<xcb_keycode_t>(code));
    if (!syms.empty() && syms.front() == keysym) out.push_back(static_cast<xcb_keycode_t>(code));
  }
  return out;
}

std::vector<xcb_keycode_t> KeyboardMap::unbound_keycodes() const {
  std::vector<xcb_keycode_t> out;
  for (int code = min_; code <= max_; ++code) {
    const auto syms = keysyms(static_cast<xcb_keycode_t>(code));
    // all_of is true for an empty list, so a keycode without a row in the table must be ruled out
    // first.
    if (!syms.empty() && std::all_of(syms.begin(), syms.end(), [](auto s) { return s == 0; })) {
      out.push_back(static_cast<xcb_keycode_t>(code));
    }
  }
  return out;
}

util::Result<KeyboardMap> read_keyboard_map(xcb_connection_t* connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const xcb_keycode_t min = setup->min_keycode;
  const xcb_keycode_t max = setup->max_keycode;
  XcbPtr<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
      connection,
      xcb_get_keyboard_mapping(connection, min, static_cast<std::uint8_t>(max - min + 1)),
      nullptr));
  if (!reply) return util::Error("X server did not send its keyboard mapping");
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
  const int count = xcb_get_keyboard_mapping_keysyms_length(reply.get());
  // The keysyms lie inside the reply, which is freed on return, hence the copy.
  return KeyboardMap(min, max, reply->keysyms_per_keycode,
                     std::vector<xcb_keysym_t>(syms, syms + count));
}

}  // namespace murlowen::platform
