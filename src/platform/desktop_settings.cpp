/*
 * Turns a pane and a desktop name into a ranked list of command lines, then starts the first one
 * whose program exists. The one-argument open() reads the environment and hands over to the
 * three-argument one, which asks commands_for() for the candidates and find_on_path() for a full
 * path. No state is kept between calls.
 */
#include "platform/desktop_settings.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/child_program.hpp"

namespace murlowen::platform::desktop_settings {
namespace {

// Compares whole entries, so "ubuntu:GNOME" matches "GNOME" but "GNOME-Classic" alone does not.
// The match is case-sensitive. With no further ':' the end is the string's size, and start then
// moves past it, which ends the loop.
bool desktop_is(std::string_view desktop, std::string_view name) {
  std::size_t start = 0;
  while (start <= desktop.size()) {
    const auto end = std::min(desktop.find(':', start), desktop.size());
    if (desktop.substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

std::vector<std::string> gnome(Pane pane) {
  return {"gnome-control-center", pane == Pane::Accessibility ? "universal-access" : "sound"};
}
std::vector<std::string> kde(Pane pane) {
  return {"systemsettings", pane == Pane::Accessibility ? "kcm_access" : "kcm_pulseaudio"};
}
// pavucontrol's tabs: 3 output devices, 4 input devices.
std::vector<std::string> pavucontrol(Pane pane) {
  return {"pavucontrol", pane == Pane::Microphone ? "--tab=4" : "--tab=3"};
}

std::string find_on_path(const std::string& program, std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find(':', start), path.size());
    const std::string dir(path.substr(start, end - start));
    // An empty PATH entry is skipped here, not taken as the current directory.
    if (!dir.empty()) {
      const auto candidate = std::filesystem::path(dir) / program;
      std::error_code ec;
      // A directory can pass the X_OK test too, so the file type is checked first. The error_code
      // overload turns a missing or unreadable entry into false instead of an exception.
      if (std::filesystem::is_regular_file(candidate, ec) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate.string();
      }
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

std::vector<std::vector<std::string>> commands_for(Pane pane, std::string_view desktop) {
  std::vector<std::vector<std::string>> commands;
  const bool is_kde = desktop_is(desktop, "KDE");
  const bool is_gnome = desktop_is(desktop, "GNOME") || desktop_is(desktop, "Unity");
  if (is_kde) commands.push_back(kde(pane));
  if (is_gnome) commands.push_back(gnome(pane));
  // pavucontrol has no accessibility page.
  if (pane != Pane::Accessibility) commands.push_back(pavucontrol(pane));
  // The other desktops' tools follow as a fallback: "KDE" with Microphone gives systemsettings,
  // pavucontrol, gnome-control-center; an unknown desktop gives pavucontrol, gnome-control-center,
  // systemsettings.
  if (!is_gnome) commands.push_back(gnome(pane));
  if (!is_kde) commands.push_back(kde(pane));
  return commands;
}

util::Result<void> open(Pane pane, std::string_view desktop, std::string_view path) {
  const auto commands = commands_for(pane, desktop);
  for (const auto& command : commands) {
    const std::string program = find_on_path(command[0], path);
    if (program.empty()) continue;
    std::vector<std::string> args = command;
    // A full path contains a slash, so the spawn does no PATH search of its own and runs the file
    // found here.
    args[0] = program;
    if (auto started = start_detached(args); !started) {
      return util::make_error(fmt::format("Failed to execute child process “{}” ({})", program,
                                          started.error().message()));
    }
    return {};
  }
  std::string tried;
  for (const auto& command : commands) {
    if (tried.find(command[0]) != std::string::npos) continue;
    tried += (tried.empty() ? "" : ", ") + command[0];
  }
  return util::make_error("no settings application found (tried " + tried + ")");
}

util::Result<void> open(Pane pane) {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const char* path = std::getenv("PATH");
  return open(pane, desktop != nullptr ? desktop : "", path != nullptr ? path : "/usr/bin:/bin");
}

}  // namespace murlowen::platform::desktop_settings
