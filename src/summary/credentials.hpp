#pragma once
// What finalisation needs from the credentials subsystem, as a small set of functions so that
// the command can be driven with any source of keys (the application's resolver, tests).
#include <functional>
#include <optional>
#include <string>

namespace murlowen::config {
struct Settings;
}

namespace murlowen::summary {

struct FinalizeCredentials {
  // A key's value by its name (UPSTAGE_API_KEY, MURLOWEN_RELAY_TOKEN), or none.
  std::function<std::optional<std::string>(const std::string& name)> resolve;
  // True when the provider-mode argument chooses the user's own keys ("byok").
  std::function<bool(const std::optional<std::string>& provider_mode)> wants_own_keys;
  // The relay's base address.
  std::function<std::string()> relay_base_url;
};

// Credentials read from the process environment only (UPSTAGE_API_KEY, MURLOWEN_RELAY_TOKEN,
// MURLOWEN_RELAY_URL over the built-in relay address); the application binds the full resolver
// (secrets store, environment, key files) in its place.
FinalizeCredentials environment_credentials(const config::Settings& settings);

}  // namespace murlowen::summary
