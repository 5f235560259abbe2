#pragma once
// An application handle for tests that records every emitted event (thread-safe) and lets a test
// wait for the events it expects. Real state and run time; a temporary data folder.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "config.hpp"
#include "runtime.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::testing {

struct RecordedEvent {
  std::string name;
  util::OrderedJson payload;
};

class RecordingApp final : public AppHandle {
 public:
  explicit RecordingApp(config::Settings settings = {});

  void emit(const std::string& event, const util::OrderedJson& payload) override;
  util::Result<std::filesystem::path> app_data_dir() const override { return data_dir_.path(); }
  AppState& state() override { return state_; }
  Runtime& runtime() override { return runtime_; }
  const config::Settings& settings() const override { return settings_; }
  void exit(int code) override;

  std::vector<RecordedEvent> events() const;
  // The events of one name, in the order they were emitted.
  std::vector<RecordedEvent> events_named(const std::string& name) const;

  // Waits until `ready` holds for the events so far; false when `timeout` passed first.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& ready,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits until at least `count` events named `name` were emitted.
  bool wait_for(const std::string& name, std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  int exit_code() const;

  // Runs on the emitting thread before the event is recorded (set it before use).
  std::function<void(const RecordedEvent&)> on_emit;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  int exit_code_ = -1;
  TempDir data_dir_;
  AppState state_;
  Runtime runtime_{2, 1};
  config::Settings settings_;
};

}  // namespace murlowen::testing
