/*
 * Turns a body into UTF-8 text. The declared charset picks the path: a foreign one that iconv can
 * open is converted first, and every path ends in to_valid_utf8.
 */
#include "net/charset.hpp"

#include <iconv.h>

#include <cerrno>

#include "util/text.hpp"

namespace murlowen::net {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The charset parameter of a Content-Type value, lower-cased; empty when none is declared.
std::string declared_charset(std::string_view content_type) {
  const std::string lower = util::to_lower_ascii(content_type);
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  // A value such as text/html; charset="ISO-8859-1"; x=1 comes out as iso-8859-1: cut at the next
  // semicolon, trimmed, then unquoted.
  std::string_view value = std::string_view(lower).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = util::trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

}  // namespace

std::string decode_text(const std::string& bytes, std::string_view content_type) {
  const std::string charset = declared_charset(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") {
    return util::to_valid_utf8(bytes);
  }
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return util::to_valid_utf8(bytes);
  std::string out;
  out.reserve(bytes.size());
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char buffer[4096];
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    // iconv advances in and in_left itself, so each pass goes on where the last one stopped.
    const std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r != static_cast<std::size_t>(-1)) break;
    // Only the output buffer was full: what it held is already in out, and the next pass starts
    // with it empty.
    if (errno == E2BIG) continue;
    // An invalid or cut-off sequence: one replacement character per byte passed over.
    out += kReplacement;
    // Without this step the same byte would fail again and the loop would not end.
    ++in;
    --in_left;
  }
  iconv_close(cd);
  return util::to_valid_utf8(out);
}

}  // namespace murlowen::net
