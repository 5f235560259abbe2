/*
 * Works out the GStreamer variables for the web process and sets them in this one.
 * prepare_media_engine() finds the program, derives the plug-in folder from its path and passes
 * that to media_engine_environment(), which reads variables only through the callback it is given
 * and changes nothing itself.
 */
#include "shell/platform/media_engine.hpp"

#include <glib.h>

#include <cstdlib>
#include <system_error>

#include "util/log.hpp"

namespace murlowen::shell::platform {

namespace {

constexpr const char* kPluginFile = "libgstmurlowenplayback.so";

}  // namespace

// Goes two levels up from the program: "/usr/bin/murlowen" gives
// "/usr/lib/murlowen/gstreamer-1.0".
std::filesystem::path playback_plugin_dir(const std::filesystem::path& program) {
  return program.parent_path().parent_path() / "lib" / "murlowen" / "gstreamer-1.0";
}

std::vector<std::pair<std::string, std::string>> media_engine_environment(
    const std::filesystem::path& plugin_dir, const EnvironmentValue& current,
    const std::filesystem::path& cache_dir) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(plugin_dir / kPluginFile, error)) return {};

  std::vector<std::pair<std::string, std::string>> settings;
  std::string path = plugin_dir.string();
  // An existing "/opt/gst" ends up after our folder, joined by the separator; an empty value is
  // treated as unset, which avoids a trailing separator.
  if (auto existing = current("GST_PLUGIN_PATH_1_0"); existing && !existing->empty()) {
    path += G_SEARCHPATH_SEPARATOR_S + *existing;
  }
  settings.emplace_back("GST_PLUGIN_PATH_1_0", path);

  // Only presence is tested here, so a variable that is set but empty still counts as named.
  const bool registry_named = current("GST_REGISTRY_1_0") || current("GST_REGISTRY");
  if (!registry_named && !cache_dir.empty()) {
    settings.emplace_back("GST_REGISTRY_1_0",
                          (cache_dir / "murlowen" / "gstreamer-1.0" / "registry.bin").string());
  }
  return settings;
}

void prepare_media_engine() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    util::log_err("[media] cannot find the program's own path: " + error.message());
    return;
  }
  const auto dir = playback_plugin_dir(program);
  const char* cache = g_get_user_cache_dir();
  const auto settings = media_engine_environment(
      dir,
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      },
      cache != nullptr ? std::filesystem::path(cache) : std::filesystem::path());
  // A plug-in that was found adds at least the path variable, so an empty list means its file is
  // missing.
  if (settings.empty()) {
    util::log_err("[media] no playback plug-in in " + dir.string() +
                  ": the players use the default audio output");
    return;
  }
  // Overwriting loses nothing: the old plug-in path is already part of the new value, and a
  // registry is listed only when none was named.
  for (const auto& [name, value] : settings) ::setenv(name.c_str(), value.c_str(), 1);
  util::log_out("[media] playback plug-in folder " + dir.string());
}

}  // namespace murlowen::shell::platform
