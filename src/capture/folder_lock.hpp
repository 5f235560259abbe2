#pragma once
// Marks a recording folder as in use for as long as its capture runs: an advisory lock (flock) on
// the folder itself. The kernel drops it when the process ends, however it ends (a crash, kill -9,
// a power cut), so a folder that nobody holds belongs to no running capture, in this copy of the
// program or another.
#include <filesystem>
#include <optional>
#include <utility>

#include "util/unique_fd.hpp"

namespace murlowen::capture {

class FolderLock {
 public:
  // The lock on `folder`; nothing when another holder has it or the folder cannot be opened.
  static std::optional<FolderLock> try_lock(const std::filesystem::path& folder);

 private:
  explicit FolderLock(util::UniqueFd fd) : fd_(std::move(fd)) {}
  util::UniqueFd fd_;  // closing it drops the lock
};

}  // namespace murlowen::capture
