// The parts of a speech-service address that a connection is opened with: the request target
// always starts with "/", a fragment never reaches the service, and malformed addresses are
// refused.
#include "stt/soniox/ws_url.hpp"

#include <gtest/gtest.h>

namespace murlowen::stt::soniox {
namespace {

// The host has no IPv6 brackets, while the host header keeps them along with the port the address
// names. An address without a port gets 443 for wss and 80 for ws.
struct Parsed {
  const char* url;
  bool tls;
  const char* host;
  const char* port;
  const char* host_header;
  const char* target;
};

TEST(WsUrl, SplitsAnAddressIntoWhatTheConnectionNeeds) {
  // The scheme is matched in any case, and an empty path becomes "/" even when a query follows, so
  // "?token=a" gives "/?token=a".
  const Parsed cases[] = {
      {"wss://stt.example.com", true, "stt.example.com", "443", "stt.example.com", "/"},
      {"ws://127.0.0.1:8080/v1/stt/realtime", false, "127.0.0.1", "8080", "127.0.0.1:8080",
       "/v1/stt/realtime"},
      {"wss://relay.example.com?token=a", true, "relay.example.com", "443", "relay.example.com",
       "/?token=a"},
      {"wss://relay.example.com/ws?x=1#frag", true, "relay.example.com", "443", "relay.example.com",
       "/ws?x=1"},
      {"WSS://[::1]:9443/", true, "::1", "9443", "[::1]:9443", "/"},
      {"ws://host#only-a-fragment", false, "host", "80", "host", "/"},
  };
  for (const Parsed& c : cases) {
    const auto url = parse_ws_url(c.url);
    // A refused address ends the test here, before the result is dereferenced below.
    ASSERT_TRUE(url) << c.url << ": " << url.error().message();
    EXPECT_EQ(url->tls, c.tls) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->host_header, c.host_header) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
  }
}

TEST(WsUrl, RefusesAddressesItCannotOpen) {
  // In order: no scheme, a foreign scheme, two empty hosts, user information, ports outside 1 to
  // 65535, a port with a letter, an unclosed bracket and a space in the path.
  for (const char* url :
       {"stt.example.com", "https://stt.example.com", "wss://", "wss://:443/", "wss://user@host/",
        "wss://host:0/", "wss://host:65536/", "wss://host:8x/", "wss://[::1/", "wss://host/a b"}) {
    EXPECT_FALSE(parse_ws_url(url)) << url;
  }
}

}  // namespace
}  // namespace murlowen::stt::soniox
