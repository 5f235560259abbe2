#pragma once
// The shell's plug-ins, in registration order: opener, process, updater, store, sql.
#include <memory>
#include <vector>

#include "app_handle.hpp"
#include "shell/plugin.hpp"

namespace murlowen::shell::plugins {

std::vector<std::unique_ptr<Plugin>> make_plugins(AppHandle& app);

}  // namespace murlowen::shell::plugins
