#include "shell/plugins/updater/staged_program.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace murlowen::shell::plugins::updater {
namespace {

std::string errno_text() {
  return std::strerror(errno);
}

// The errors of a folder that is not the user's to write, as the package manager's folders are.
bool refused_for_rights(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace

util::Result<StagedProgram> StagedProgram::create(const std::filesystem::path& installed,
                                                  const DpkgDatabase& database) {
  std::error_code ec;
  const auto target = std::filesystem::canonical(installed, ec);
  if (ec) {
    return util::Error(
        fmt::format("cannot find the installed program {}: {}", installed.string(), ec.message()));
  }
  // Root may write anywhere, yet a file dpkg installed is dpkg's to replace.
  if (const auto package = owning_package(installed, database)) {
    return util::Error(fmt::format(
        "this copy of Murlowen cannot update itself because {} belongs to the package {}; update "
        "it with your system's package manager",
        target.string(), *package));
  }
  std::string pattern =
      (target.parent_path() / fmt::format(".{}.update-XXXXXX", target.filename().string()))
          .string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0 && refused_for_rights(errno)) {
    // A copy installed by the system's package manager lives where the user cannot write.
    return util::Error(fmt::format(
        "this copy of Murlowen cannot update itself because {} is not writable; update it with "
        "your system's package manager",
        target.parent_path().string()));
  }
  if (fd < 0) {
    return util::Error(
        fmt::format("cannot write the update beside {}: {}", target.string(), errno_text()));
  }
  return StagedProgram(target, pattern, fd);
}

bool installed_by_package(const std::filesystem::path& installed, const DpkgDatabase& database) {
  std::error_code ec;
  const auto target = std::filesystem::canonical(installed, ec);
  if (ec) return false;
  if (owning_package(installed, database)) return true;
  return ::faccessat(AT_FDCWD, target.parent_path().c_str(), W_OK, AT_EACCESS) != 0 &&
         refused_for_rights(errno);
}

StagedProgram::StagedProgram(StagedProgram&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::move(other.path_)),
      fd_(other.fd_),
      installed_(other.installed_) {
  other.fd_ = -1;
  other.installed_ = true;  // nothing left for the moved-from object to remove
}

StagedProgram::~StagedProgram() {
  if (fd_ >= 0) ::close(fd_);
  if (!installed_) ::unlink(path_.c_str());
}

util::Result<void> StagedProgram::install() {
  struct stat installed {};
  if (::stat(target_.c_str(), &installed) != 0) {
    return util::Error(fmt::format("cannot read {}: {}", target_.string(), errno_text()));
  }
  if (::fchmod(fd_, installed.st_mode & 07777) != 0 || ::fsync(fd_) != 0) {
    return util::Error(fmt::format("cannot prepare {}: {}", path_.string(), errno_text()));
  }
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    return util::Error(fmt::format("cannot replace {}: {}", target_.string(), errno_text()));
  }
  installed_ = true;
  // The rename is durable once the folder is flushed; a failure here changes nothing visible.
  const int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace murlowen::shell::plugins::updater
