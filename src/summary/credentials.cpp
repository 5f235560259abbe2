/*
 * Supplies the finalisation lookups from environment variables, read afresh on each call; an empty
 * variable counts as unset.
 */
#include "summary/credentials.hpp"

#include <cstdlib>

#include "config.hpp"
#include "util/text.hpp"

namespace murlowen::summary {
namespace {

std::optional<std::string> non_empty_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

FinalizeCredentials environment_credentials(const config::Settings& settings) {
  FinalizeCredentials out;
  out.resolve = non_empty_env;
  out.wants_own_keys = [](const std::optional<std::string>& mode) {
    // No mode means false; " Byok " is a match.
    return mode && util::to_lower_ascii(util::trim(*mode)) == "byok";
  };
  // The fallback is copied in, so the function stays usable after the settings are gone.
  out.relay_base_url = [fallback = settings.relay_base_url] {
    if (auto url = non_empty_env("MURLOWEN_RELAY_URL")) {
      std::string_view trimmed = util::trim(*url);
      while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
      // A value such as "//" trims to nothing and yields the fallback.
      if (!trimmed.empty()) return std::string(trimmed);
    }
    return fallback;
  };
  return out;
}

}  // namespace murlowen::summary
