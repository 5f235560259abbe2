/*
 * Rebuilds the system's data folders out of symbolic links, so no file content is copied. mirror()
 * makes real folders only where names have to be filtered and links the rest whole;
 * system_data_dirs() runs it on the first call and returns the same string afterwards.
 */
#include "support/system_share.hpp"

#include <array>

#include "support/temp_dir.hpp"

namespace murlowen::testing {
namespace {

namespace fs = std::filesystem;

bool is_murlowens(const std::string& name) {
  return name.starts_with("app.murlowen.desktop") || name.starts_with("murlowen");
}

// The folders a Murlowen install writes into (relative to a data folder); everything else is
// linked whole.
bool may_hold_murlowens(const fs::path& relative) {
  // `relative` must not be empty, as its first component is read. "icons" and "icons/hicolor/apps"
  // give true, "icons/other" false.
  const std::string top = relative.begin()->string();
  if (top == "applications" || top == "metainfo") return true;
  if (top != "icons") return false;
  auto second = std::next(relative.begin());
  return second == relative.end() || second->string() == "hicolor";
}

// Caches that index a folder's files, Murlowen's included; without them readers scan the folder.
bool is_index(const std::string& name) {
  return name == "icon-theme.cache" || name == "mimeinfo.cache";
}

void mirror(const fs::path& from, const fs::path& to, const fs::path& relative) {
  fs::create_directories(to / relative);
  std::error_code ec;
  // With `ec`, a folder that is missing or unreadable gives an empty mirror instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(from / relative, ec)) {
    const std::string name = entry.path().filename().string();
    if (is_murlowens(name) || is_index(name)) continue;
    const fs::path inner = relative / name;
    // A linked folder is linked again, not entered, so a link cycle cannot recurse for ever.
    if (entry.is_directory() && !entry.is_symlink() && may_hold_murlowens(inner)) {
      mirror(from, to, inner);
    } else {
      fs::create_symlink(entry.path(), to / inner, ec);
    }
  }
}

}  // namespace

const std::string& system_data_dirs() {
  // Static, so the links last until the program ends.
  static const TempDir root;
  static const std::string dirs = [] {
    std::string joined;
    const std::array<fs::path, 2> system{"/usr/local/share", "/usr/share"};
    for (std::size_t i = 0; i < system.size(); ++i) {
      const fs::path to = root.path() / std::to_string(i);
      mirror(system[i], to, {});
      joined += (joined.empty() ? "" : ":") + to.string();
    }
    return joined;
  }();
  return dirs;
}

}  // namespace murlowen::testing
