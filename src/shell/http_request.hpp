#pragma once
// Reads the head of an HTTP/1.x request from the bytes received so far, within a fixed bound, so
// a server can answer (or refuse) before it reads anything that follows.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murlowen::shell::http {

// The largest request head read; a longer one is refused without being kept.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

struct Request {
  std::string method;
  std::string target;  // as sent: "/path?query"
  bool http10 = false;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

  // The first header named `name` (lower case), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HeadParse {
  enum class Status { Incomplete, Complete, Bad, TooLarge };
  Status status = Status::Incomplete;
  Request request;           // when Complete
  std::size_t consumed = 0;  // the head's length, its blank line included, when Complete
};

// Parses the request head at the start of `received`.
HeadParse parse_head(std::string_view received);

}  // namespace murlowen::shell::http
