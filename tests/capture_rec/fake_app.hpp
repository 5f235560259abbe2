#pragma once
// An application handle for tests: records emitted events and answers a chosen data folder.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "config.hpp"
#include "runtime.hpp"

namespace murlowen::testing {

class FakeApp final : public AppHandle {
 public:
  explicit FakeApp(std::optional<std::filesystem::path> data_dir = std::nullopt)
      : data_dir_(std::move(data_dir)) {}

  void emit(const std::string& event, const util::OrderedJson& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(event, payload);
    }
    // Sent after the lock is released, so a woken waiter does not block on the mutex straight
    // away.
    changed_.notify_all();
  }
  util::Result<std::filesystem::path> app_data_dir() const override {
    if (!data_dir_) return util::make_error("could not determine the application data folder");
    return *data_dir_;
  }
  AppState& state() override { return state_; }
  Runtime& runtime() override { return runtime_; }
  const config::Settings& settings() const override { return settings_; }
  void exit(int) override {}

  std::vector<std::pair<std::string, util::OrderedJson>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until at least `count` events arrived; false on time-out.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The log is never cleared, so events that arrived before the call count too and can satisfy
    // it at once.
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

 private:
  std::optional<std::filesystem::path> data_dir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, util::OrderedJson>> events_;
  AppState state_;
  Runtime runtime_{4, 2};
  config::Settings settings_;
};

}  // namespace murlowen::testing
