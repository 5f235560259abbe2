#pragma once
// The web process's media engine (GStreamer) is set up through the environment it inherits from
// this process: the players' own audio output on its plug-in path, and a plug-in registry of its
// own, so that other programs' registry is never rewritten to add or drop that plug-in.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murlowen::shell::platform {

// Where the program's GStreamer plug-ins live: lib/murlowen/gstreamer-1.0 beside the folder
// holding the program, as in the build tree and once installed.
std::filesystem::path playback_plugin_dir(const std::filesystem::path& program);

using EnvironmentValue = std::function<std::optional<std::string>(const char* name)>;

// The variables to set, in order. Our folder goes first on an existing plug-in path; a registry
// the user named (in either variable GStreamer reads) is kept. Nothing when `plugin_dir` holds no
// plug-in; no registry without a cache folder.
std::vector<std::pair<std::string, std::string>> media_engine_environment(
    const std::filesystem::path& plugin_dir, const EnvironmentValue& current,
    const std::filesystem::path& cache_dir);

// Sets them for this program (found through /proc/self/exe) in this process, so it runs before
// any thread starts or WebKit runs; logs what it did.
void prepare_media_engine();

}  // namespace murlowen::shell::platform
