#pragma once
// The push-to-talk key listener: watches the Fn key and hands one `Down` per press and one `Up`
// per release to a command thread, which runs the handler for each in order. Tells the windows
// through "dictation_ax" whether the key is live.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "dictation_hotkey/fn_key_watcher.hpp"

namespace murlowen {
class AppHandle;
}

namespace murlowen::dictation_hotkey::imp {

enum class DictCmd : std::uint8_t { Down = 0, Up = 1 };

// Runs on the command thread, one command at a time, each to its end before the next.
using CommandHandler = std::function<void(DictCmd)>;

// The running listener. Destroying it stops the watcher and joins the listener and command
// threads, so nothing outlives the application handle it was started with.
class FnListener {
 public:
  struct Impl;
  explicit FnListener(std::unique_ptr<Impl> impl);
  FnListener(const FnListener&) = delete;
  FnListener& operator=(const FnListener&) = delete;
  ~FnListener();

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts the listener thread and returns at once. `app` must outlive the returned listener.
// Throws std::runtime_error("failed to spawn thread") when the thread cannot be started.
std::unique_ptr<FnListener> start_fn_listener(AppHandle& app, CommandHandler handler);

struct ListenerOptions {
  // How the keyboard is reached; the application's desktop input when empty.
  std::shared_ptr<FnKeyAccess> access;
  // How often the listener asks again while the keyboard cannot be watched.
  std::chrono::milliseconds poll_interval{2000};
};

std::unique_ptr<FnListener> start_fn_listener(AppHandle& app, CommandHandler handler,
                                              ListenerOptions options);

}  // namespace murlowen::dictation_hotkey::imp
