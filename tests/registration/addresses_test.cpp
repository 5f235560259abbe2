// The relay and site addresses with their environment overrides.
#include <gtest/gtest.h>

#include "fakes/map_environment.hpp"
#include "registration/addresses.hpp"

namespace murlowen::testing {
namespace {

// Relay and site get different hosts, so a lookup that mixed the two up would show in the expected
// strings. These are the values a case falls back to when its variable gives no usable address.
config::Settings builtin() {
  config::Settings s;
  s.relay_base_url = "https://relay.example.test";
  s.site_base_url = "https://site.example.test";
  return s;
}

TEST(Addresses, RelayBaseAndWebSocketUrl) {
  struct Case {
    std::optional<std::string> var;
    std::string base;
    std::string ws;
  };
  const Case cases[] = {
      {std::nullopt, "https://relay.example.test", "wss://relay.example.test/v1/stt/realtime"},
      {"  https://r.test///  ", "https://r.test", "wss://r.test/v1/stt/realtime"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", "ws://127.0.0.1:8080/v1/stt/realtime"},
      {"wss://already.test", "wss://already.test", "wss://already.test/v1/stt/realtime"},
      {"HTTPS://Upper.test", "HTTPS://Upper.test", "HTTPS://Upper.test/v1/stt/realtime"},
      {"///", "https://relay.example.test", "wss://relay.example.test/v1/stt/realtime"},
      {"   ", "https://relay.example.test", "wss://relay.example.test/v1/stt/realtime"},
      {"", "https://relay.example.test", "wss://relay.example.test/v1/stt/realtime"},
      {"\xff\xfe", "https://relay.example.test", "wss://relay.example.test/v1/stt/realtime"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.var.value_or("<unset>"));
    MapEnvironment env;
    if (c.var) env.set("MURLOWEN_RELAY_URL", *c.var);
    EXPECT_EQ(relay_base_url(builtin(), env), c.base);
    EXPECT_EQ(relay_ws_url(builtin(), env), c.ws);
  }
}

TEST(Addresses, SiteBaseUrl) {
  struct Case {
    std::optional<std::string> var;
    std::string expected;
  };
  // Unlike the relay address, a non-empty site override is taken exactly as written, with its
  // spaces and its trailing slash.
  const Case cases[] = {
      {std::nullopt, "https://site.example.test"},
      {"", "https://site.example.test"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},  // kept: the path then has "//"
      {" http://spaced ", " http://spaced "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.var.value_or("<unset>"));
    MapEnvironment env;
    if (c.var) env.set("MURLOWEN_SITE_URL", *c.var);
    EXPECT_EQ(registration::site_base_url(builtin(), env), c.expected);
  }
}

}  // namespace
}  // namespace murlowen::testing
