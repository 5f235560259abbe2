/*
 * Splits an address from left to right into scheme, authority and target, then the authority into
 * host and port. The slices are views into the caller's text, but the result holds its own strings
 * and may outlive it. A part that breaks a check returns an error at once, never a half-filled
 * result.
 */
#include "stt/soniox/ws_url.hpp"

#include "util/text.hpp"

namespace murlowen::stt::soniox {

util::Result<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl out;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return util::make_error("URL without a scheme");
  const auto scheme = util::to_lower_ascii(url.substr(0, scheme_end));
  if (scheme == "wss") {
    out.tls = true;
  } else if (scheme != "ws") {
    return util::make_error("unsupported URL scheme: " + scheme);
  }
  std::string_view rest = url.substr(scheme_end + 3);
  // The fragment goes before the authority is measured, so "host#x" still gives the authority
  // "host".
  const auto fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const auto authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  // A query with no path asks for the root: "/?a=1". Built by appending, as an insert at the
  // front trips GCC's -Wrestrict in optimised builds.
  std::string target = "/";
  if (authority_end != std::string_view::npos) {
    // A path brings its own slash, so the prepared one is dropped; otherwise "/a" would become
    // "//a".
    if (rest[authority_end] == '/') target.clear();
    target.append(rest.substr(authority_end));
  }
  if (authority.empty()) return util::make_error("URL without a host");
  if (authority.find('@') != std::string_view::npos) {
    return util::make_error("URL with user information");
  }
  std::string_view port_text;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return util::make_error("URL with a bad IPv6 host");
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return util::make_error("URL with a bad port");
      port_text = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (out.host.empty()) return util::make_error("URL without a host");
  // Also taken for "host:", where nothing follows the colon.
  if (port_text.empty()) {
    out.port = out.tls ? "443" : "80";
  } else {
    unsigned long port = 0;
    for (const char c : port_text) {
      if (c < '0' || c > '9') return util::make_error("URL with a bad port");
      port = port * 10 + static_cast<unsigned long>(c - '0');
      // Tested after each digit, so the number never passes 655359 and cannot overflow, however
      // long the text. Leading zeros vanish: "0443" gives port "443", while host_header keeps
      // "host:0443".
      if (port > 65535) return util::make_error("URL with a bad port");
    }
    if (port == 0) return util::make_error("URL with a bad port");
    out.port = std::to_string(port);
  }
  out.host_header = std::string(authority);
  for (const char c : target) {
    // The cast keeps bytes from 128 up from counting as negative where char is signed, so UTF-8
    // text passes.
    if (static_cast<unsigned char>(c) <= 32 || c == 127) {
      return util::make_error("URL with white space or control characters");
    }
  }
  out.target = std::move(target);
  return out;
}

}  // namespace murlowen::stt::soniox
