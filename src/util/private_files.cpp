#include "util/private_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "util/unique_fd.hpp"

namespace murlowen::util {
namespace {

constexpr mode_t kPrivateDir = 0700;
constexpr mode_t kPrivateFile = 0600;

// Written once at start, before any thread; read when another program is started (also in a
// forked child, so it needs no initialisation guard).
constinit std::atomic<mode_t> started_umask{022};

// Sets the mode of the open entry `fd` to what its kind calls for; true when it changed.
bool tighten(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const mode_t wanted = S_ISDIR(st.st_mode) ? kPrivateDir : kPrivateFile;
  if ((st.st_mode & 07777) == wanted) return false;
  return ::fchmod(fd, wanted) == 0;
}

// Walks the open folder `dir`; every entry is opened relative to it with O_NOFOLLOW, so a link
// (or a file swapped for one meanwhile) is never followed.
std::size_t tighten_folder(int dir) {
  std::size_t changed = tighten(dir) ? 1 : 0;
  UniqueFd listing(::dup(dir));
  if (!listing.valid()) return changed;
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(listing.get()), &::closedir);
  if (!stream) return changed;
  listing.release();  // the stream owns it now
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const UniqueFd child(
          ::openat(dir, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.valid()) changed += tighten_folder(child.get());
    } else if (S_ISREG(st.st_mode)) {
      // Non-blocking, in case the entry became a pipe since it was looked at.
      const UniqueFd file(
          ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (file.valid() && tighten(file.get())) ++changed;
    }
  }
  return changed;
}

}  // namespace

void restrict_umask() {
  started_umask = ::umask(077);
}

mode_t user_umask() {
  return started_umask;
}

UserUmask::UserUmask() : ours_(::umask(user_umask())) {}

UserUmask::~UserUmask() {
  ::umask(ours_);
}

util::Result<void> create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_dirs(dir.parent_path()); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), kPrivateDir) != 0 && errno != EEXIST) {
    return util::make_error(std::strerror(errno)).context("cannot create " + dir.string());
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    return util::make_error("not a folder").context("cannot create " + dir.string());
  }
  return {};
}

util::Result<void> make_private_file(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFile));
  if (!fd.valid()) {
    return util::make_error(std::strerror(errno)).context("cannot create " + file.string());
  }
  return {};
}

std::size_t tighten_tree(const std::filesystem::path& root) {
  // The root itself may be a link (a library moved to another disk); nothing below it is followed.
  const UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.valid() ? tighten_folder(dir.get()) : 0;
}

}  // namespace murlowen::util
