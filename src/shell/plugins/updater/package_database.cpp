/*
 * Finds the package behind a file by asking dpkg for paths with the same name and then comparing
 * the files themselves. The names only narrow the search; device and inode decide, and the first
 * reported path that matches gives the answer. A file that cannot be read and a query that cannot
 * run both end as no package, not as an error.
 */
#include "shell/plugins/updater/package_database.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/glib_handles.hpp"

namespace murlowen::shell::plugins::updater {
namespace {

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// `stat` follows links, so a link and its target give the same id.
std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// dpkg's pattern for every installed path that ends in `/name`.
std::string pattern_for(const std::string& name) {
  std::string pattern = "*/";
  for (const char c : name) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// What `dpkg-query --search` prints, one "package[, package]: path" a line; nothing when no file
// matches or dpkg cannot be asked.
std::string search(const DpkgDatabase& database, const std::set<std::string>& names) {
  std::vector<std::string> args{"dpkg-query"};
  if (database.root != "/") args.push_back("--root=" + database.root.string());
  if (!database.admin_dir.empty()) args.push_back("--admindir=" + database.admin_dir.string());
  args.push_back("--search");
  for (const auto& name : names) args.push_back(pattern_for(name));
  // These pointers refer into the strings of `args`, which must not change until the program has
  // been started.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  char* out = nullptr;
  int status = 0;
  ::murlowen::platform::glib::OwnedError error;
  const bool ran =
      g_spawn_sync(nullptr, argv.data(), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL |
                                            G_SPAWN_STDIN_FROM_DEV_NULL),
                   nullptr, nullptr, &out, nullptr, &status, error.out());
  const ::murlowen::platform::glib::String owned_out(out);
  // Exit status 1 with some lines: one of several patterns matched nothing.
  if (!ran || owned_out == nullptr) return {};
  return owned_out.get();
}

}  // namespace

std::optional<std::string> owning_package(const std::filesystem::path& file,
                                          const DpkgDatabase& database) {
  const auto wanted = file_id(file);
  if (!wanted) return std::nullopt;
  // dpkg may list the link or its target, so both names are asked for; the set drops the second
  // when they are equal.
  std::set<std::string> names{file.filename().string()};
  std::error_code ec;
  if (const auto target = std::filesystem::canonical(file, ec); !ec) {
    names.insert(target.filename().string());
  }
  std::istringstream lines(search(database, names));
  for (std::string line; std::getline(lines, line);) {
    // "diversion by ..." lines have no package to name the file for.
    const auto colon = line.find(": /");
    if (colon == std::string::npos || line.starts_with("diversion by ")) continue;
    // The slash is skipped too, because joining an absolute path would discard the root: `pkg:
    // /usr/bin/x` leaves `usr/bin/x`.
    const std::string_view path = std::string_view(line).substr(colon + 3);
    if (file_id(database.root / path) != wanted) continue;
    const std::string packages = line.substr(0, colon);
    // For a path shared by several packages the first is named: `a, b` gives `a`.
    return packages.substr(0, packages.find(", "));
  }
  return std::nullopt;
}

}  // namespace murlowen::shell::plugins::updater
