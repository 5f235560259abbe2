#pragma once
// Runs script in a page of an in-process shell and spins the main loop until something holds;
// shared by the shell's tests and its benchmarks, so it needs nothing of a test framework.
#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "shell/web_window.hpp"

namespace murlowen::testing {

// Runs the default main context until `done` holds or `timeout` passes. It blocks in the loop as
// the program does (a short tick only lets `done` be looked at again), so a figure measured
// while it waits carries no polling delay.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      held = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return held;
}

struct ScriptResult {
  bool ok = false;
  std::string value;  // JSON text of the result, or the exception's message
};

// A script started in a page; `done` turns true when its result is in.
struct PendingScript {
  bool done = false;
  ScriptResult result;
};

// Starts `body` as an async function in the window's page without waiting for it; `body` returns
// a JSON-serialisable value.
inline std::shared_ptr<PendingScript> start_script(shell::Shell& shell, const std::string& label,
                                                   const std::string& body) {
  auto state = std::make_shared<PendingScript>();
  shell::WebWindow* window = shell.window(label);
  if (window == nullptr) {
    *state = {true, {false, "no window " + label}};
    return state;
  }
  const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      window->view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        const std::unique_ptr<std::shared_ptr<PendingScript>> owner(
            static_cast<std::shared_ptr<PendingScript>*>(data));
        PendingScript& s = **owner;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        if (value == nullptr) {
          s.result = {false, error->message};
          g_error_free(error);
        } else {
          if (jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            s.result = {true, text};
            g_free(text);
          } else {
            s.result = {true, "undefined"};
          }
          g_object_unref(value);
        }
        s.done = true;
      },
      new std::shared_ptr<PendingScript>(state));
  return state;
}

// Runs `body` as an async function in the window's page and waits for its result.
inline ScriptResult run_script(shell::Shell& shell, const std::string& label,
                               const std::string& body,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto state = start_script(shell, label, body);
  if (!spin_until([&] { return state->done; }, timeout)) return {false, "timed out"};
  return state->result;
}

}  // namespace murlowen::testing
