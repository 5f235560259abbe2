#pragma once
// Whether dpkg installed a file, asked of dpkg itself (`dpkg-query --search`): a program dpkg
// installed is the package manager's to replace, whoever runs it and whatever its folder's
// rights.
#include <filesystem>
#include <optional>
#include <string>

namespace murlowen::shell::plugins::updater {

struct DpkgDatabase {
  std::filesystem::path root{"/"};  // the installed paths are under it (dpkg's --root)
  std::filesystem::path admin_dir;  // dpkg's --admindir; empty for the root's own
};

// The package that installed `file`, or none (also where dpkg is not there to ask). The files
// dpkg names are compared by the file they are (device and inode), so an alias such as /bin for
// /usr/bin, or a link to the program, matches. Starts a program and waits for it.
std::optional<std::string> owning_package(const std::filesystem::path& file,
                                          const DpkgDatabase& database);

}  // namespace murlowen::shell::plugins::updater
