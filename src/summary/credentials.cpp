#include "summary/credentials.hpp"

#include "config.hpp"
#include "registration/addresses.hpp"
#include "registration/key_resolution.hpp"
#include "registration/provider_mode.hpp"

namespace murlowen::summary {

FinalizeCredentials application_credentials(const config::Settings& settings) {
  FinalizeCredentials out;
  out.resolve = [](const std::string& name) { return resolve_key(name); };
  out.wants_own_keys = [](const std::optional<std::string>& mode) {
    return ProviderMode::from_option(mode) == ProviderMode::Byok;
  };
  out.relay_base_url = [settings] { return relay_base_url(settings); };
  return out;
}

}  // namespace murlowen::summary
