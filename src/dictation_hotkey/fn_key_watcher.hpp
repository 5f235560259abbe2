#pragma once
// Where the listener sees the Fn key from. The platform provides the real watchers (the X server,
// input devices); tests hand the listener their own.
#include <functional>
#include <memory>
#include <string>

#include "util/result.hpp"

namespace murlowen::dictation_hotkey::imp {

// Why a watcher's run ended.
struct WatchEnd {
  bool stopped = false;  // stop() was called; otherwise the keyboard was lost
  std::string reason;    // what was lost, for the log
};

// A watch on the Fn key, observation only: every key still reaches the other applications.
class FnKeyWatcher {
 public:
  virtual ~FnKeyWatcher() = default;
  // Reports each change of the key's state (true: down, false: up) on the calling thread until
  // stop() is called or the keyboard is lost (X connection closed, last device removed); the
  // listener counts a key still down when the run ends as released.
  virtual WatchEnd run(const std::function<void(bool down)>& on_key) = 0;
  // Safe from any thread, also before run(): run() returns soon after.
  virtual void stop() = 0;
};

// The keyboard as the listener may reach it.
class FnKeyAccess {
 public:
  virtual ~FnKeyAccess() = default;
  // Whether a key can start a dictation now and its text be typed (the system's "trusted").
  virtual bool trusted() = 0;
  // Why not, in a few words for the log; asked after trusted() said no.
  virtual std::string why_not_trusted() { return {}; }
  // A watcher ready to run; an error when the keyboard cannot be watched after all.
  virtual util::Result<std::unique_ptr<FnKeyWatcher>> open() = 0;
};

}  // namespace murlowen::dictation_hotkey::imp
