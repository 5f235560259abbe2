#pragma once
// The maker's relay and site addresses: built-in settings, each with one environment override.
// Read anew on every call, from any thread.
#include <string>

#include "config.hpp"
#include "registration/environment.hpp"

namespace murlowen {

// MURLOWEN_RELAY_URL trimmed and without trailing slashes, else the built-in relay address.
std::string relay_base_url(const config::Settings& settings, const registration::Environment& env);
std::string relay_base_url(const config::Settings& settings);

// The relay's speech-to-text WebSocket address: https→wss, http→ws, plus "/v1/stt/realtime".
std::string relay_ws_url(const config::Settings& settings, const registration::Environment& env);
std::string relay_ws_url(const config::Settings& settings);

}  // namespace murlowen

namespace murlowen::registration {

// MURLOWEN_SITE_URL exactly as set (when not empty), else the built-in site address.
std::string site_base_url(const config::Settings& settings, const Environment& env);
std::string site_base_url(const config::Settings& settings);

}  // namespace murlowen::registration
