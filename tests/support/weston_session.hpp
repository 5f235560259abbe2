#pragma once
// A real Wayland session for a test: Weston's headless back end with XWayland in a private
// runtime folder; XWayland starts on the first X client.
#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::testing {

class WestonSession {
 public:
  WestonSession();
  ~WestonSession();
  WestonSession(const WestonSession&) = delete;
  WestonSession& operator=(const WestonSession&) = delete;

  // XWayland's display (":N"); empty when Weston did not say where it listens.
  const std::string& x_display() const { return x_display_; }
  // The Wayland socket's name inside runtime().
  std::string socket() const { return "murlowen-" + runtime_.path().filename().string(); }
  const std::filesystem::path& runtime() const { return runtime_.path(); }
  std::filesystem::path log_path() const { return runtime_.path() / "weston.log"; }

 private:
  TempDir runtime_;
  std::unique_ptr<ChildProcess> weston_;
  std::string x_display_;
};

}  // namespace murlowen::testing
