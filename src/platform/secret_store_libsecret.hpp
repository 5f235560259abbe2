#pragma once
// The credential store on Linux: Secret Service items (GNOME Keyring, KWallet) reached through
// libsecret, each with the attributes service = the application identifier and account = the key
// name. Calls block their thread: never call them on the thread that draws the window.
//
// Only the service's own answers are bounded (`answer_bound`): a service that never answers gives
// "keyring unavailable: … did not answer …". A prompt the keyring puts up (unlock, new keyring) is
// the user's and is waited for as long as it is up; dismissed, the call fails with "keyring
// unavailable: …" and the next call asks again. Calls of the whole process take turns, and calls
// that waited behind a keyring failure share it instead of prompting once more.
#include <chrono>
#include <string>

#include "registration/secret_store.hpp"

namespace murlowen::platform {

class LibsecretStore final : public registration::SecretStore {
 public:
  explicit LibsecretStore(std::string service,
                          std::chrono::milliseconds answer_bound = std::chrono::seconds(15));

  util::Result<std::optional<std::string>> lookup(std::string_view account) override;
  util::Result<void> store(std::string_view account, std::string_view data) override;
  util::Result<void> remove(std::string_view account) override;

 private:
  std::string service_;
  std::chrono::milliseconds answer_bound_;
};

// Ends every keyring wait in progress and to come (a prompt nobody answers) with an error: the
// application calls it as it ends, so that no task keeps the end waiting.
void end_keyring_waits();

}  // namespace murlowen::platform
