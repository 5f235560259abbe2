#pragma once
// The web-view shell: windows, the page bridge, plug-ins, tray and shortcut. `run` hands it the
// main thread until the application quits.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config.hpp"
#include "shell/plugin.hpp"
#include "shell/recording_join.hpp"
#include "shell/setup_hook.hpp"

namespace murlowen {
class AppHandle;
struct AppState;
class Runtime;
namespace commands {
class CommandTable;
}
}  // namespace murlowen

namespace murlowen::shell {

struct ShellInputs {
  AppState& state;
  const commands::CommandTable& commands;
  Runtime& runtime;
  config::Settings settings;
  std::vector<std::string> args;  // the program's arguments after its name
  // Makes the plug-ins, in registration order, once the application handle exists.
  std::function<std::vector<std::unique_ptr<Plugin>>(AppHandle&)> make_plugins = {};
  // Run in order at the end of the setup step.
  std::vector<SetupHook> setup_hooks = {};
  // Joins a recording whose join failed, for the players.
  JoinRecording join_recording = {};
  // The standard error the program was started with, while the streams go to the debug log (else
  // -1): a start that fails also says why there, in one line.
  int start_stderr = -1;
};

// Runs the event loop; ends the process with the application's exit code. A start that fails
// ends it with code 101, a crash record and its one-line reason on `start_stderr`.
int run(ShellInputs& inputs);

}  // namespace murlowen::shell
