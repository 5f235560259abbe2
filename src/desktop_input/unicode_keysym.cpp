/*
 * Sorts characters by range; newline and tab must be picked out before the control range turns
 * them away.
 */
#include "desktop_input/unicode_keysym.hpp"

#include <X11/keysym.h>

namespace murlowen::platform {

std::optional<std::uint32_t> keysym_for(char32_t ch) {
  if (ch == U'\n') return XK_Return;
  if (ch == U'\t') return XK_Tab;
  if (ch < 0x20 || (ch >= 0x7f && ch < 0xa0)) return std::nullopt;
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return std::nullopt;
  if (ch < 0x100) return static_cast<std::uint32_t>(ch);
  // For example U+20AC becomes 0x10020AC.
  return 0x1000000u + static_cast<std::uint32_t>(ch);
}

}  // namespace murlowen::platform
