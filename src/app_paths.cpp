/*
 * Finds the data folder from the environment, falling back to the user database for the home
 * folder.
 */
#include "app_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "config.hpp"

namespace murlowen {

util::Result<std::filesystem::path> resolve_app_data_dir() {
  std::filesystem::path base;
  // A relative or empty value is ignored: with "data" the path is built from HOME instead.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    std::string home_dir = home != nullptr ? home : "";
    if (home_dir.empty()) {
      // getpwuid returns static storage, so the folder is copied at once.
      if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        home_dir = pw->pw_dir;
      }
    }
    if (home_dir.empty()) {
      return util::Error("app data dir: unknown path: no home folder");
    }
    base = std::filesystem::path(home_dir) / ".local" / "share";
  }
  return base / config::kAppIdentifier;
}

}  // namespace murlowen
