#pragma once
// An in-process shell on the test's X display, serving the fixture pages, and helpers that run
// script in its pages and spin the main loop until something holds.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app_state.hpp"
#include "commands/command_table.hpp"
#include "runtime.hpp"
#include "shell/builtin_config.hpp"
#include "shell/shell_core.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"

namespace murlowen::testing {

// Spins the default main context until `done` holds or `timeout` passes.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

struct ScriptResult {
  bool ok = false;
  std::string value;  // JSON text of the result, or the exception's message
};

// Runs `body` as an async function in the window's page; `body` returns a JSON-serialisable value.
inline ScriptResult run_script(shell::Shell& shell, const std::string& label,
                               const std::string& body,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  struct State {
    bool done = false;
    ScriptResult result;
  } state;
  shell::WebWindow* window = shell.window(label);
  if (window == nullptr) return {false, "no window " + label};
  const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      window->view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        if (value == nullptr) {
          s->result = {false, error->message};
          g_error_free(error);
        } else {
          if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            s->result = {true, text};
            g_free(text);
          } else {
            s->result = {true, "undefined"};
          }
          g_object_unref(value);
        }
        s->done = true;
      },
      &state);
  if (!spin_until([&] { return state.done; }, timeout)) return {false, "timed out"};
  return state.result;
}

// A shell with real windows, the fixture pages and a data folder of its own.
class ShellHarness {
 public:
  explicit ShellHarness(commands::CommandTable table = commands::CommandTable(),
                        shell::PluginFactory plugins = {}, bool tray = false)
      : table_(std::move(table)) {
    shell::ShellOptions options;
    options.tray = tray;
    options.shortcut = false;  // one X display is shared by tests running side by side
    options.page_root = source_dir() / "tests" / "shell" / "fixtures";
    options.app_data_dir = data_.path() / "app.murlowen.desktop";
    std::filesystem::create_directories(*options.app_data_dir / "audio");
    auto config = shell::build_builtin_config("");
    EXPECT_TRUE(config.ok());
    auto created = shell::Shell::create(
        shell::ShellDeps{state_, table_, runtime_, config::Settings{}, std::move(plugins)}, options,
        std::move(config).value());
    if (!created) {
      ADD_FAILURE() << created.error().message();
      return;
    }
    shell_ = std::move(created).value();
  }

  shell::Shell& shell() { return *shell_; }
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
