/*
 * Tries to mount a tmpfs on a new folder, and whether that worked decides the rest: leave_room()
 * either fills the mount or lowers the file-size limit of this process, and full_text() gives the
 * matching error. The destructor undoes what was done, then removes the folder.
 */
#include "support/small_disk.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace murlowen::testing {

namespace fs = std::filesystem;

SmallDisk::SmallDisk(std::uint64_t capacity) {
  std::string pattern = (fs::temp_directory_path() / "murlowen-disk-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  const std::string options = "size=" + std::to_string(capacity) + ",mode=0700";
  // A refused mount is no error: the folder stays an ordinary one and mounted_ selects the other
  // way.
  mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (limited_) {
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    ::signal(SIGXFSZ, old_handler_);
  }
  // MNT_DETACH lets the unmount succeed while a file on it is still open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void SmallDisk::leave_room(std::uint64_t bytes) {
  if (!mounted_) {
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    // By default this signal ends the process; ignored, it leaves the write to fail with EFBIG.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_limit_;
    // Only the soft limit drops, so the destructor can raise it again without privileges.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
    limited_ = true;
    return;
  }
  struct statvfs info {};
  if (::statvfs(path_.c_str(), &info) != 0) throw std::runtime_error("statvfs failed");
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  // With 10000 bytes free and 4000 to leave, 6000 are filled, in chunks of 4096 and 1904.
  std::uint64_t fill = free_bytes > bytes ? free_bytes - bytes : 0;
  const int fd =
      ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("filler: " + std::string(std::strerror(errno)));
  const std::vector<char> zeros(4096, 0);
  while (fill > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(fill, zeros.size()));
    const ssize_t n = ::write(fd, zeros.data(), chunk);
    if (n <= 0) break;
    fill -= static_cast<std::uint64_t>(n);
  }
  ::close(fd);
}

std::string SmallDisk::full_text() const {
  return std::strerror(mounted_ ? ENOSPC : EFBIG);
}

}  // namespace murlowen::testing
