#pragma once
// The parts of a ws:// or wss:// address that opening a connection needs.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace murlowen::stt::soniox {

struct WsUrl {
  bool tls = false;
  std::string host;         // without brackets
  std::string port;         // numeric text
  std::string host_header;  // host[:port] as written
  std::string target;       // path and query, at least "/"
};

util::Result<WsUrl> parse_ws_url(std::string_view url);

}  // namespace murlowen::stt::soniox
