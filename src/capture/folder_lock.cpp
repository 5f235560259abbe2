#include "capture/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <utility>

namespace murlowen::capture {

std::optional<FolderLock> FolderLock::try_lock(const std::filesystem::path& folder) {
  // Close-on-exec: the sidecar, or the image an update restart puts in place, must not keep a
  // folder marked after this process is gone.
  util::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  // Locks belong to the open file, so a second open in this same process is refused too.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return FolderLock(std::move(fd));
}

}  // namespace murlowen::capture
