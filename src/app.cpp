/*
 * Starts logging, builds the state, runtime and command table, and hands them to the shell, whose
 * result it returns.
 */
#include "app.hpp"

#include <optional>

#include "app_state.hpp"
#include "commands/bind_all.hpp"
#include "config.hpp"
#include "debug_log.hpp"
#include "log_rotation.hpp"
#include "runtime.hpp"
#include "shell/plugins/registry.hpp"
#include "shell/shell.hpp"

namespace murlowen {

int run(int argc, char** argv) {
  const auto log = init_file_logging();
  // Declared before the state and the runtime, so it is destroyed after them. Stays empty when
  // file logging could not start.
  std::optional<LogRotation> rotation;
  if (log) rotation.emplace(*log);

  AppState state;
  Runtime runtime;
  const commands::CommandTable table = commands::make_command_table();
  shell::ShellInputs inputs{state, table, runtime, config::Settings{}, {}};
  // Starts at 1 to leave out the program's name.
  for (int i = 1; i < argc; ++i) inputs.args.emplace_back(argv[i]);
  // The plug-ins, in registration order: opener, process, updater, store, sql.
  inputs.make_plugins = [](AppHandle& app) { return shell::plugins::make_plugins(app); };
  return shell::run(inputs);
}

}  // namespace murlowen
