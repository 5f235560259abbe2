/*
 * Picks the relay and site addresses, letting an environment variable override the settings. The
 * overloads without an Environment read the process's own, and the WebSocket address is derived
 * from the relay's base address.
 */
#include "registration/addresses.hpp"

#include "registration/unicode_trim.hpp"

namespace murlowen {

std::string relay_base_url(const config::Settings& settings, const registration::Environment& env) {
  const auto var = env.get("MURLOWEN_RELAY_URL");
  if (!var) return settings.relay_base_url;
  // `url` is a view into `var`, which must outlive it. Trailing slashes go because relay_ws_url
  // appends a path that begins with one.
  std::string_view url = registration::trim_unicode(*var);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // A value of only blanks or slashes counts as unset.
  if (url.empty()) return settings.relay_base_url;
  return std::string(url);
}

std::string relay_base_url(const config::Settings& settings) {
  return relay_base_url(settings, registration::ProcessEnvironment());
}

std::string relay_ws_url(const config::Settings& settings, const registration::Environment& env) {
  std::string base = relay_base_url(settings, env);
  if (base.starts_with("https://")) {
    // Swaps the 8 characters of the secure scheme for its WebSocket counterpart; an address with
    // neither scheme stays unchanged.
    base.replace(0, 8, "wss://");
  } else if (base.starts_with("http://")) {
    base.replace(0, 7, "ws://");
  }
  return base + "/v1/stt/realtime";
}

std::string relay_ws_url(const config::Settings& settings) {
  return relay_ws_url(settings, registration::ProcessEnvironment());
}

}  // namespace murlowen

namespace murlowen::registration {

std::string site_base_url(const config::Settings& settings, const Environment& env) {
  auto var = env.get("MURLOWEN_SITE_URL");
  if (var && !var->empty()) return std::move(*var);
  return settings.site_base_url;
}

std::string site_base_url(const config::Settings& settings) {
  return site_base_url(settings, ProcessEnvironment());
}

}  // namespace murlowen::registration
