#pragma once
// An application handle for tests that records every emitted event and exit code (thread-safe)
// and lets a test wait for the events it expects. Real state and run time; a temporary data
// folder unless the test chooses one (or none).
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "commands/command_table.hpp"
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
  // The data folder is a fresh temporary folder, removed with the handle.
  explicit RecordingApp(config::Settings settings = {});
  // The data folder is `data_dir`; without one, app_data_dir() fails as it does on a system that
  // has no home folder.
  explicit RecordingApp(std::optional<std::filesystem::path> data_dir,
                        config::Settings settings = {});
  // With `async_threads` threads kept by the async pool (2 for a two-core machine).
  RecordingApp(std::optional<std::filesystem::path> data_dir, config::Settings settings,
               std::size_t async_threads);

  void emit(const std::string& event, const util::OrderedJson& payload) override;
  util::Result<std::filesystem::path> app_data_dir() const override;
  AppState& state() override { return state_; }
  Runtime& runtime() override { return runtime_; }
  const config::Settings& settings() const override { return settings_; }
  void exit(int code) override;
  // No page to wait for: the last step runs at once.
  void quit(std::function<void()> last) override { last(); }

  std::vector<RecordedEvent> events() const;
  // The events of one name, in the order they were emitted.
  std::vector<RecordedEvent> events_named(const std::string& name) const;

  // Waits until `ready` holds for the events so far; false when `timeout` passed first.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& ready,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits until at least `count` events named `name` were emitted.
  bool wait_for(const std::string& name, std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // Dispatches `name` through `table` on this application and waits for the answer, whatever the
  // command's mode. Throws when the table does not know the name or no answer came in time.
  commands::Outcome call(const commands::CommandTable& table, const std::string& name,
                         const util::Json& args,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The code of the last exit() call; empty while nothing asked to exit.
  std::optional<int> exit_code() const;

  // Runs on the emitting thread before the event is recorded (set it before use).
  std::function<void(const RecordedEvent&)> on_emit;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::optional<int> exit_code_;
  std::optional<TempDir> temp_dir_;
  std::optional<std::filesystem::path> data_dir_;
  AppState state_;
  config::Settings settings_;
  // Last: its destruction waits for tasks that may still emit into the members above.
  Runtime runtime_{4, 2};
};

}  // namespace murlowen::testing
