/*
 * Stands in for the application by recording instead of acting: events are copied into a list
 * under a mutex, so several threads may emit, and an exit request only stores its code.
 */
#pragma once
// An application handle without windows for command-table tests: real state and run time,
// events recorded.
#include <mutex>
#include <utility>
#include <vector>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "config.hpp"
#include "runtime.hpp"

namespace murlowen::testing {

class FakeApp final : public AppHandle {
 public:
  void emit(const std::string& event, const util::OrderedJson& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  util::Result<std::filesystem::path> app_data_dir() const override { return data_dir; }
  AppState& state() override { return state_; }
  Runtime& runtime() override { return runtime_; }
  const config::Settings& settings() const override { return settings_; }
  void exit(int code) override { exit_code = code; }

  std::filesystem::path data_dir = "/nonexistent";
  // Holds -1 until exit() stores a code, so exit(0) differs from no call.
  int exit_code = -1;

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, util::OrderedJson>> events_;
  AppState state_;
  // Declared after the state and the events, so it is destroyed before them.
  Runtime runtime_{2, 1};
  config::Settings settings_;
};

}  // namespace murlowen::testing
