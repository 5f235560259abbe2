/*
 * Runs a command by name against state, settings and a runtime that the handle itself owns. The
 * answer may be given on another thread, so the caller blocks until it arrives or 30 seconds pass.
 * An unknown command, a missing answer and a request to exit all surface as exceptions, which fail
 * the test.
 */
#pragma once
// An application handle without windows for command tests: events are dropped, commands are
// answered through a future.
#include <chrono>
#include <future>
#include <stdexcept>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "commands/command_table.hpp"
#include "config.hpp"
#include "runtime.hpp"

namespace murlowen::testing {

class TestApp final : public AppHandle {
 public:
  explicit TestApp(config::Settings settings = {}) : settings_(std::move(settings)) {}
  void emit(const std::string&, const util::OrderedJson&) override {}
  util::Result<std::filesystem::path> app_data_dir() const override {
    return util::Error("no data folder in this test");
  }
  AppState& state() override { return state_; }
  Runtime& runtime() override { return runtime_; }
  const config::Settings& settings() const override { return settings_; }
  void exit(int) override { throw std::logic_error("exit in a test"); }

  // Dispatches and waits for the answer.
  commands::Outcome call(const commands::CommandTable& table, const std::string& name,
                         const util::Json& args) {
    // The callback shares ownership of the promise, because an answer may still arrive after the
    // wait below has given up and this call has ended.
    auto promise = std::make_shared<std::promise<commands::Outcome>>();
    auto answer = promise->get_future();
    if (!table.dispatch(
            name, args, [promise](commands::Outcome o) { promise->set_value(std::move(o)); },
            *this)) {
      throw std::logic_error("unknown command " + name);
    }
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      throw std::runtime_error("no answer from " + name);
    }
    return answer.get();
  }

 private:
  config::Settings settings_;
  AppState state_;
  // Declared last and so destroyed first, while the state and the settings still exist.
  Runtime runtime_{2, 1};
};

}  // namespace murlowen::testing
