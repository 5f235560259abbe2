/*
 * Strips Unicode white space from both ends of a UTF-8 view without copying the text. At either
 * end it asks how many bytes the white-space character there takes and cuts that many, until the
 * answer is 0. Both ends share one strict decoder, which is tried on one, two and then three
 * bytes.
 */
#include "registration/unicode_trim.hpp"

#include <cstdint>

namespace murlowen::registration {
namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Decodes the well-formed sequence of `len` bytes at the start of `bytes`.
bool decode(std::string_view bytes, std::uint32_t& cp) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  switch (bytes.size()) {
    case 1:
      if (b(0) >= 0x80) return false;
      cp = b(0);
      return true;
    case 2:
      if ((b(0) & 0xE0) != 0xC0 || (b(1) & 0xC0) != 0x80) return false;
      cp = ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
      // Refuses overlong forms: C0 A0 works out as 0x20 here, which is below 0x80, so it does not
      // pass for a space.
      return cp >= 0x80;
    case 3:
      if ((b(0) & 0xF0) != 0xE0 || (b(1) & 0xC0) != 0x80 || (b(2) & 0xC0) != 0x80) return false;
      cp = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
      return cp >= 0x800;
    default:
      return false;  // no white space needs four bytes
  }
}

// Length of the white-space character at the front, or 0.
std::size_t leading_space(std::string_view text) {
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    std::uint32_t cp = 0;
    if (decode(text.substr(0, len), cp)) return is_white_space(cp) ? len : 0;
  }
  return 0;
}

// The suffix grows backwards until it decodes. For U+3000 (E3 80 80) the suffixes 80 and 80 80
// start with a continuation byte and fail; the full three bytes decode and the result is 3.
std::size_t trailing_space(std::string_view text) {
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    std::uint32_t cp = 0;
    if (decode(text.substr(text.size() - len), cp)) return is_white_space(cp) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

}  // namespace murlowen::registration
