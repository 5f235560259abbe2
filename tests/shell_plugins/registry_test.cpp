/*
 * Compares the plug-in names as one list, so a missing, extra or reordered plug-in fails the test.
 * The plug-ins are built on a recording application in a temporary directory.
 */
#include "shell/plugins/registry.hpp"

#include <gtest/gtest.h>

#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::testing {
namespace {

TEST(PluginRegistry, MakesThePluginsInRegistrationOrder) {
  TempDir dir;
  RecordingApp app(dir.path());
  const auto plugins = shell::plugins::make_plugins(app);
  std::vector<std::string> names;
  for (const auto& plugin : plugins) names.emplace_back(plugin->name());
  EXPECT_EQ(names, (std::vector<std::string>{"opener", "process", "updater", "store", "sql"}));
}

}  // namespace
}  // namespace murlowen::testing
