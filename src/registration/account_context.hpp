#pragma once
// What the hosted-account calls need: where credentials live, the built-in addresses, and the
// time limits (fixed for the application; shortened by tests).
#include <chrono>

#include "config.hpp"
#include "registration/credentials.hpp"

namespace murlowen::registration {

struct AccountContext {
  Credentials credentials;
  config::Settings settings;
  // Whole-request bound of the site client and of the key checks (for the speech-to-text check:
  // opening the connection and sending the configuration).
  std::chrono::milliseconds http_timeout{10'000};
  // Silence after the speech-to-text key check's configuration that counts as acceptance.
  std::chrono::milliseconds stt_silence{1'500};

  // The system's credential store and environment with the given settings.
  static AccountContext system(const config::Settings& settings) {
    return AccountContext{Credentials::system(), settings};
  }
};

}  // namespace murlowen::registration
