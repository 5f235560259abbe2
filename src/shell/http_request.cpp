/*
 * Splits a request head into method, target, version and headers without keeping state between
 * calls. The caller passes all the bytes received so far each time: Incomplete asks for more, and
 * Complete reports how many bytes to remove before the next head is parsed.
 */
#include "shell/http_request.hpp"

#include <algorithm>
#include <cctype>

namespace murlowen::shell::http {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool parse_request_line(std::string_view line, Request& request) {
  // The first and last spaces delimit the target. In "GET /a b HTTP/1.1" the target comes out as
  // "/a b", which the final check refuses because of its space.
  const auto first = line.find(' ');
  const auto second = line.rfind(' ');
  if (first == std::string_view::npos || second == first) return false;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, second - first - 1));
  const std::string_view version = line.substr(second + 1);
  if (version == "HTTP/1.0") {
    request.http10 = true;
  } else if (version != "HTTP/1.1") {
    return false;
  }
  return !request.method.empty() && !request.target.empty() &&
         request.target.find(' ') == std::string::npos;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

HeadParse parse_head(std::string_view received) {
  HeadParse result;
  const auto end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // A buffer filled to the bound without a blank line is given up here, since
    // Connection::read_some has no room left to read the rest.
    if (received.size() >= kMaxHeadBytes) result.status = HeadParse::Status::TooLarge;
    return result;
  }
  if (end + 4 > kMaxHeadBytes) {
    result.status = HeadParse::Status::TooLarge;
    return result;
  }
  // Set ahead of the parsing, so each early return below reports Bad.
  result.status = HeadParse::Status::Bad;
  // Keeps the last line's CRLF, so every search for a line end succeeds and the loop finishes on
  // an empty view. For "GET / HTTP/1.1" followed by a blank line, end is 14, head holds 16 bytes
  // and consumed becomes 18.
  std::string_view head = received.substr(0, end + 2);
  auto line_end = head.find("\r\n");
  if (!parse_request_line(head.substr(0, line_end), result.request)) return result;
  head.remove_prefix(line_end + 2);
  while (!head.empty()) {
    line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);
    const auto colon = line.find(':');
    // Folded lines and nameless fields are not HTTP/1.1 any more; a stray one ends the request.
    if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' ||
        line.front() == '\t') {
      return result;
    }
    result.request.headers.emplace_back(lower(line.substr(0, colon)),
                                        std::string(trim(line.substr(colon + 1))));
  }
  result.status = HeadParse::Status::Complete;
  result.consumed = end + 4;
  return result;
}

}  // namespace murlowen::shell::http
