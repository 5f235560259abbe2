#pragma once
// The application handle of the headless driver: events and answers become JSON lines on
// standard output, written whole under one lock because answers come from many threads.
#include <cstdio>
#include <mutex>
#include <string>

#include "app_handle.hpp"
#include "app_paths.hpp"
#include "app_state.hpp"
#include "config.hpp"
#include "runtime.hpp"

namespace murlowen::driver {

class LineWriter {
 public:
  void write(const util::OrderedJson& line) {
    const std::string text = util::dump_compact(line) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
  }
  void set_stream(FILE* out) { out_ = out; }

 private:
  std::mutex mutex_;
  FILE* out_ = stdout;
};

class DriverApp final : public AppHandle {
 public:
  DriverApp(LineWriter& writer, config::Settings settings)
      : writer_(writer), settings_(std::move(settings)) {}

  void emit(const std::string& event, const util::OrderedJson& payload) override {
    util::OrderedJson line;
    line["event"] = event;
    line["payload"] = payload;
    writer_.write(line);
  }
  util::Result<std::filesystem::path> app_data_dir() const override {
    return resolve_app_data_dir();
  }
  AppState& state() override { return state_; }
  Runtime& runtime() override { return runtime_; }
  const config::Settings& settings() const override { return settings_; }
  void exit(int code) override {
    std::fflush(stdout);
    std::_Exit(code);
  }
  // No page and no event loop: nothing to wait for.
  void quit(std::function<void()> last) override { last(); }

 private:
  LineWriter& writer_;
  config::Settings settings_;
  AppState state_;
  Runtime runtime_;
};

}  // namespace murlowen::driver
