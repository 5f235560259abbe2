#pragma once
// The shell's plug-ins, in the order the shell registers them.
#include <memory>
#include <vector>

#include "app_handle.hpp"
#include "shell/plugin.hpp"

namespace murlowen::shell::plugins {

// opener, process, updater, store, sql. Call once at start, before any update can replace the
// program file (the restart and the updater remember its path). `app` outlives the plug-ins.
std::vector<std::unique_ptr<Plugin>> make_plugins(AppHandle& app);

}  // namespace murlowen::shell::plugins
