/*
 * Builds the shell's plug-ins from the application's settings and this process's own program file.
 * The program is looked up once, and the updater and the process plug-in both work from that
 * result.
 */
#include "shell/plugins/registry.hpp"

#include "config.hpp"
#include "shell/platform/gio_launcher.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/process.hpp"
#include "shell/plugins/sql.hpp"
#include "shell/plugins/store.hpp"
#include "shell/plugins/updater.hpp"

namespace murlowen::shell::plugins {

std::vector<std::unique_ptr<Plugin>> make_plugins(AppHandle& app) {
  auto program = current_program();

  UpdaterOptions updater;
  updater.manifest_url = app.settings().update_manifest_url;
  updater.public_key = app.settings().updater_public_key;
  updater.current_version = config::kAppVersion;
  // Must come before `program` is moved into ProcessPlugin. When the lookup failed, the field
  // keeps its default and ProcessPlugin answers restart calls with the error.
  if (program) updater.installed_program = program->executable;

  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<OpenerPlugin>(platform::make_gio_launcher()));
  plugins.push_back(std::make_unique<ProcessPlugin>(app, std::move(program)));
  plugins.push_back(std::make_unique<UpdaterPlugin>(std::move(updater)));
  plugins.push_back(std::make_unique<StorePlugin>(app));
  plugins.push_back(std::make_unique<SqlPlugin>(app));
  return plugins;
}

}  // namespace murlowen::shell::plugins
