#pragma once
// The Secret Service sessions users meet outside full desktop sessions, each on a private session
// bus of its own whose services start with the test's home and display: a locked login keyring,
// no keyring yet, and a service that never answers. The keyring's prompt (gcr-prompter) is
// answered as a user answers it, with the keyboard.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::testing {

enum class KeyringKind {
  Locked,   // a login keyring with kKeyringPassword, locked: the first access asks to unlock it
  Missing,  // no keyring yet: the first store asks for a new keyring's password
  Silent,   // the service's name can be activated, but the service never appears
};

inline constexpr const char* kKeyringPassword = "murlowen-test-pw";

class KeyringSession {
 public:
  // `display` is where the prompts appear (an X session with a window manager); `home` holds the
  // keyrings (its data folder is home/data, as the desktop tests give the program).
  KeyringSession(KeyringKind kind, const TempDir& home, const std::string& display);
  // Ends what the bus started that would outlive it (the silent service's stand-in).
  ~KeyringSession();
  KeyringSession(const KeyringSession&) = delete;
  KeyringSession& operator=(const KeyringSession&) = delete;

  bool ready() const { return !address_.empty(); }
  // DBUS_SESSION_BUS_ADDRESS for a program on this bus.
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<ChildProcess> bus_;
  std::string address_;
  std::filesystem::path silent_pid_;  // where the silent service writes its process id
};

enum class PromptAnswer {
  Unlock,  // the password, then Return
  Create,  // the new password twice, then Return
  Cancel,  // Escape
};

// Waits until the keyring's prompt is shown on `display`; false when none came within `timeout`.
bool wait_for_keyring_prompt(const std::string& display,
                             std::chrono::milliseconds timeout = std::chrono::seconds(120));
// Whether a keyring prompt is shown on `display` now.
bool keyring_prompt_shown(const std::string& display);
// Answers the shown prompt through the keyboard, after `after` (the time a user takes).
void answer_keyring_prompt(const std::string& display, PromptAnswer answer,
                           std::chrono::milliseconds after = std::chrono::milliseconds(0));

}  // namespace murlowen::testing
