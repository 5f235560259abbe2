#pragma once
// An in-process shell on the test's X display, serving the fixture pages, and helpers that run
// script in its pages and spin the main loop until something holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app_state.hpp"
#include "commands/command_table.hpp"
#include "runtime.hpp"
#include "shell/builtin_config.hpp"
#include "shell/plugins/process.hpp"
#include "shell/shell.hpp"
#include "support/page_script.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"

namespace murlowen::testing {

// A shell with real windows, the fixture pages (or the pages under `page_root`) and a data
// folder of its own.
class ShellHarness {
 public:
  // The plug-ins are `plugins` and, unless they hold one, a process plug-in whose restart fails,
  // through which the fixture page answers a quit.
  explicit ShellHarness(commands::CommandTable table = commands::CommandTable(),
                        shell::PluginFactory plugins = {}, bool tray = false,
                        shell::PageReloadPolicy page_reloads = {},
                        std::chrono::milliseconds quit_bound = shell::kQuitBound,
                        std::filesystem::path page_root = source_dir() / "tests" / "shell" /
                                                          "fixtures")
      : table_(std::move(table)) {
    shell::ShellOptions options;
    options.page_reloads = page_reloads;
    options.tray = tray;
    options.quit_bound = quit_bound;
    options.shortcut = false;  // one X display is shared by tests running side by side
    options.page_root = std::move(page_root);
    options.app_data_dir = data_.path() / "app.murlowen.desktop";
    options.cache_dir = data_.path() / "cache";
    std::filesystem::create_directories(*options.app_data_dir / "audio");
    auto config = shell::build_builtin_config("");
    EXPECT_TRUE(config.ok());
    auto with_process = [plugins = std::move(plugins)](AppHandle& app) {
      auto list = plugins ? plugins(app) : std::vector<std::unique_ptr<shell::Plugin>>{};
      const bool has_process = std::any_of(list.begin(), list.end(),
                                           [](const auto& p) { return p->name() == "process"; });
      if (!has_process) {
        list.push_back(std::make_unique<shell::plugins::ProcessPlugin>(
            app, util::Error("no program to restart in tests")));
      }
      return list;
    };
    auto created = shell::Shell::create(
        shell::ShellDeps{state_, table_, runtime_, config::Settings{}, std::move(with_process)},
        options, std::move(config).value());
    if (!created) {
      ADD_FAILURE() << created.error().message();
      return;
    }
    shell_ = std::move(created).value();
  }

  shell::Shell& shell() { return *shell_; }
  AppState& state() { return state_; }
  bool ready() const { return shell_ != nullptr; }
  const std::filesystem::path& data_home() const { return data_.path(); }
  std::filesystem::path app_data_dir() const { return data_.path() / "app.murlowen.desktop"; }

  // Waits until both pages have loaded and their bridges answer.
  bool wait_loaded() {
    if (!spin_until(
            [&] { return shell_->page_loaded("main") && shell_->page_loaded("dictation"); })) {
      return false;
    }
    return run_script(*shell_, "main", "return window.__MURLOWEN__.windowLabel;").value ==
               "\"main\"" &&
           run_script(*shell_, "dictation", "return window.__MURLOWEN__.windowLabel;").value ==
               "\"dictation\"";
  }

  ScriptResult script(const std::string& label, const std::string& body) {
    return run_script(*shell_, label, body);
  }

 private:
  TempDir data_;
  AppState state_;
  Runtime runtime_{2, 1};
  commands::CommandTable table_;
  std::unique_ptr<shell::Shell> shell_;
};

}  // namespace murlowen::testing
