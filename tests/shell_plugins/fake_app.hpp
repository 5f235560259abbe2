/*
 * Lets a plug-in run against the AppHandle interface with its own state and runtime, while exit
 * only stores its code, so the test process keeps running and reads it back through exit_code.
 * Events passed to emit are dropped.
 */
#pragma once
// An application handle without windows for the plug-in tests: a chosen data folder, recorded
// events and exit codes.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "config.hpp"
#include "runtime.hpp"

namespace murlowen::testing {

class FakeApp final : public AppHandle {
 public:
  explicit FakeApp(std::filesystem::path data_dir, config::Settings settings = {})
      : data_dir_(std::move(data_dir)), settings_(std::move(settings)), runtime_(1, 1) {}

  void emit(const std::string&, const util::OrderedJson&) override {}
  util::Result<std::filesystem::path> app_data_dir() const override { return data_dir_; }
  AppState& state() override { return state_; }
  Runtime& runtime() override { return runtime_; }
  const config::Settings& settings() const override { return settings_; }
  void exit(int code) override { exit_code_ = code; }

  std::optional<int> exit_code() const {
    const int code = exit_code_.load();
    return code == kNone ? std::nullopt : std::optional<int>(code);
  }

 private:
  // Marks that exit has not been called yet, so exit(0) reads back as 0 and not as nothing;
  // exit(-1000000) would read as nothing.
  static constexpr int kNone = -1000000;
  std::filesystem::path data_dir_;
  config::Settings settings_;
  AppState state_;
  Runtime runtime_;
  std::atomic<int> exit_code_{kNone};
};

}  // namespace murlowen::testing
