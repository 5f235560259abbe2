#include "summary/unicode_trim.hpp"

#include <cstddef>

namespace murlowen::summary {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point of the well-formed sequence of `len` bytes at `p`.
char32_t decode(const unsigned char* p, std::size_t len) {
  switch (len) {
    case 1:
      return p[0];
    case 2:
      return ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      return ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

// Length of the white-space sequence at the start of `text`, 0 when it starts otherwise.
std::size_t leading_space(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t len = 1;
  if (p[0] >= 0xF0) {
    return 0;  // four-byte characters are never white space
  } else if (p[0] >= 0xE0) {
    len = 3;
  } else if (p[0] >= 0xC0) {
    len = 2;
  } else if (p[0] >= 0x80) {
    return 0;
  }
  if (len > text.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  const char32_t c = decode(p, len);
  const bool overlong = (len == 2 && c < 0x80) || (len == 3 && c < 0x800);
  return !overlong && is_white_space(c) ? len : 0;
}

// Length of the white-space sequence at the end of `text`, 0 when it ends otherwise.
std::size_t trailing_space(std::string_view text) {
  // Every white-space character is at most three bytes long.
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    const auto tail = text.substr(text.size() - len);
    const auto lead = static_cast<unsigned char>(tail.front());
    if ((lead & 0xC0) == 0x80) continue;  // still inside the sequence
    return leading_space(tail) == len ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_start(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = leading_space(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  return text;
}

std::string_view trim_unicode_end(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = trailing_space(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string_view trim_unicode(std::string_view text) {
  return trim_unicode_end(trim_unicode_start(text));
}

}  // namespace murlowen::summary
