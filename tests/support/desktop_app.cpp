#include "support/desktop_app.hpp"

#include "support/system_share.hpp"
#include "support_paths.hpp"

namespace murlowen::testing {

DesktopApp::DesktopApp(const std::string& display, const TempDir& home, const EnvChanges& extra,
                       const std::filesystem::path& program)
    : home_(home.path()),
      process_(program.empty() ? bin_dir() / "murlowen" : program, options(display, home, extra)) {}

ChildOptions DesktopApp::options(const std::string& display, const TempDir& home,
                                 const EnvChanges& extra) {
  ChildOptions o;
  const auto& h = home.path();
  std::filesystem::create_directories(temp_dir_of(home));
  std::filesystem::create_directories(h / "share");
  o.env["DISPLAY"] = display;
  o.env["WAYLAND_DISPLAY"] = std::nullopt;
  o.env["HOME"] = h.string();
  o.env["XDG_DATA_HOME"] = (h / "data").string();
  o.env["XDG_CACHE_HOME"] = (h / "cache").string();
  o.env["XDG_CONFIG_HOME"] = (h / "config").string();
  o.env["XDG_STATE_HOME"] = std::nullopt;
  o.env["TMPDIR"] = temp_dir_of(home).string();
  // A data folder of the test's own comes first (icons a test installs); the machine's follow
  // without a copy of Murlowen that may be installed there.
  o.env["XDG_DATA_DIRS"] = (h / "share").string() + ":" + system_data_dirs();
  for (const auto& [name, value] : extra) o.env[name] = value;
  o.pipe_stdin = false;
  return o;
}

std::string DesktopApp::debug_log() const {
  return read_file(debug_log_in(home_));
}

}  // namespace murlowen::testing
