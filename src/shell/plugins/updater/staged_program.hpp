#pragma once
// A new program written beside the installed one, then renamed over it in one step: a reader
// sees the old file or the new one, never a mix. Until `install` succeeds the installed program
// is untouched, and the staged file is removed when the object goes away.
#include <filesystem>
#include <optional>

#include "shell/plugins/updater/package_database.hpp"
#include "util/result.hpp"

namespace murlowen::shell::plugins::updater {

// True when the system's package manager keeps `installed`: dpkg's lists name it, or the folder
// holding it (a link followed) is not the user's to write. `StagedProgram::create` refuses such a
// copy. Reads the package database: not for the thread that draws the window.
bool installed_by_package(const std::filesystem::path& installed, const DpkgDatabase& database);

class StagedProgram {
 public:
  // `installed` must exist; a symbolic link is followed to the file it names.
  static util::Result<StagedProgram> create(const std::filesystem::path& installed,
                                            const DpkgDatabase& database);

  StagedProgram(StagedProgram&& other) noexcept;
  StagedProgram& operator=(StagedProgram&&) = delete;
  StagedProgram(const StagedProgram&) = delete;
  ~StagedProgram();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Flushes the staged file, gives it the installed program's mode bits and renames it over it.
  util::Result<void> install();

 private:
  StagedProgram(std::filesystem::path target, std::filesystem::path path, int fd)
      : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}

  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool installed_ = false;
};

}  // namespace murlowen::shell::plugins::updater
