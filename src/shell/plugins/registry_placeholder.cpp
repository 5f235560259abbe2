// Stands in until the plug-ins are part of the build: the shell runs with none, and their calls
// answer that the plug-in is missing. Delete this file when the real registry lands.
#include "shell/plugins/registry.hpp"

namespace murlowen::shell::plugins {

std::vector<std::unique_ptr<Plugin>> make_plugins(AppHandle& /*app*/) {
  return {};
}

}  // namespace murlowen::shell::plugins
