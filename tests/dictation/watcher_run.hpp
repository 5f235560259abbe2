#pragma once
// Runs a key watcher on its own thread and records what it reports; stops it when destroyed.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dictation_hotkey/fn_key_watcher.hpp"

namespace murlowen::testing {

class WatcherRun {
 public:
  explicit WatcherRun(dictation_hotkey::imp::FnKeyWatcher& watcher)
      : watcher_(watcher), thread_([this] {
          const auto end = watcher_.run([this](bool down) {
            std::lock_guard lock(mutex_);
            keys_.push_back(down);
            changed_.notify_all();
          });
          std::lock_guard lock(mutex_);
          end_ = end;
          changed_.notify_all();
        }) {}
  ~WatcherRun() {
    watcher_.stop();
    thread_.join();
  }
  WatcherRun(const WatcherRun&) = delete;
  WatcherRun& operator=(const WatcherRun&) = delete;

  // Waits (bounded, generously) until `count` changes were reported.
  bool wait_keys(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return keys_.size() >= count; });
  }
  std::vector<bool> keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  // How the run ended; nothing when it is still running after the wait.
  std::optional<dictation_hotkey::imp::WatchEnd> wait_end() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return end_.has_value(); });
    return end_;
  }

 private:
  dictation_hotkey::imp::FnKeyWatcher& watcher_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> keys_;
  std::optional<dictation_hotkey::imp::WatchEnd> end_;
  std::thread thread_;
};

}  // namespace murlowen::testing
