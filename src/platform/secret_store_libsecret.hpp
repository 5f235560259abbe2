#pragma once
// The credential store on Linux: Secret Service items (GNOME Keyring, KWallet) reached through
// libsecret, each with the attributes service = the application identifier and account = the key
// name. A locked keyring can make the service wait on a password prompt, so every call runs with
// a cancellable that a timer cancels: a call never waits longer than the time-out.
#include <chrono>
#include <string>

#include "registration/secret_store.hpp"

namespace murlowen::platform {

class LibsecretStore final : public registration::SecretStore {
 public:
  explicit LibsecretStore(std::string service,
                          std::chrono::milliseconds timeout = std::chrono::seconds(15));

  util::Result<std::optional<std::string>> lookup(std::string_view account) override;
  util::Result<void> store(std::string_view account, std::string_view data) override;
  util::Result<void> remove(std::string_view account) override;

 private:
  std::string service_;
  std::chrono::milliseconds timeout_;
};

}  // namespace murlowen::platform
