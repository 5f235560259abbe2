// The environment the program gives its web process's media engine.
#include "shell/platform/media_engine.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/temp_dir.hpp"

namespace murlowen::shell::platform {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

TEST(MediaEngine, PluginFolderSitsBesideTheProgramsFolder) {
  // The program's name and its folder are dropped and lib/murlowen/gstreamer-1.0 is added beside
  // that folder, so an installed program and a build tree follow one rule.
  EXPECT_EQ(playback_plugin_dir("/usr/bin/murlowen"), "/usr/lib/murlowen/gstreamer-1.0");
  EXPECT_EQ(playback_plugin_dir("/home/u/build/bin/murlowen"),
            "/home/u/build/lib/murlowen/gstreamer-1.0");
}

TEST(MediaEngine, Environment) {
  testing::TempDir dir;
  const auto plugins = dir.path() / "plugins";
  std::filesystem::create_directories(plugins);
  // An empty file stands in for the plug-in: the settings are worked out without loading it.
  std::ofstream(plugins / "libgstmurlowenplayback.so") << "";
  const std::string ours = plugins.string();
  const std::string registry = "/cache/murlowen/gstreamer-1.0/registry.bin";

  struct Case {
    const char* name;
    std::filesystem::path plugin_dir;
    // The variables already set before the program adds its own.
    std::map<std::string, std::string> current;
    std::filesystem::path cache;
    // A list, so order counts: the plug-in path comes before the registry.
    Settings expected;
  };
  // Without the plug-in folder nothing is set. A registry the user named under either variable, or
  // an empty cache path, leaves out only the registry setting.
  const Case cases[] = {
      {"no plug-in built or installed", dir.path() / "missing", {}, "/cache", {}},
      {"a fresh environment",
       plugins,
       {},
       "/cache",
       {{"GST_PLUGIN_PATH_1_0", ours}, {"GST_REGISTRY_1_0", registry}}},
      {"the user's plug-in path stays after ours",
       plugins,
       {{"GST_PLUGIN_PATH_1_0", "/opt/gst:/more"}},
       "/cache",
       {{"GST_PLUGIN_PATH_1_0", ours + ":/opt/gst:/more"}, {"GST_REGISTRY_1_0", registry}}},
      {"an empty plug-in path",
       plugins,
       {{"GST_PLUGIN_PATH_1_0", ""}},
       "/cache",
       {{"GST_PLUGIN_PATH_1_0", ours}, {"GST_REGISTRY_1_0", registry}}},
      {"a registry the user named",
       plugins,
       {{"GST_REGISTRY", "/r.bin"}},
       "/cache",
       {{"GST_PLUGIN_PATH_1_0", ours}}},
      {"a registry the user named for 1.0",
       plugins,
       {{"GST_REGISTRY_1_0", "/r.bin"}},
       "/cache",
       {{"GST_PLUGIN_PATH_1_0", ours}}},
      {"no cache folder", plugins, {}, "", {{"GST_PLUGIN_PATH_1_0", ours}}},
  };
  for (const Case& c : cases) {
    // An unset variable gives nullopt while an empty one gives an empty string. Both must yield
    // our folder alone, with no trailing colon.
    const auto current = [&c](const char* name) -> std::optional<std::string> {
      const auto found = c.current.find(name);
      return found != c.current.end() ? std::optional(found->second) : std::nullopt;
    };
    EXPECT_EQ(media_engine_environment(c.plugin_dir, current, c.cache), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace murlowen::shell::platform
