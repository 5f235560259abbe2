#pragma once
// The web-view shell: windows, the page bridge, plug-ins, tray and shortcut. `run` hands it the
// main thread until the application quits.
#include <string>
#include <vector>

#include "app_state.hpp"
#include "commands/command_table.hpp"
#include "config.hpp"
#include "runtime.hpp"

namespace murlowen::shell {

struct ShellInputs {
  AppState& state;
  const commands::CommandTable& commands;
  Runtime& runtime;
  config::Settings settings;
  std::vector<std::string> args;  // the program's arguments after its name
};

// Runs the event loop; returns the process's exit code.
int run(ShellInputs& inputs);

}  // namespace murlowen::shell
