#include "platform/open_folder.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace murlowen::platform {

util::Result<void> open_folder(const std::filesystem::path& folder) {
  // Double fork: the launcher is adopted by init, so nobody has to wait for it, and a pipe that
  // closes on exec tells whether it could be started.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return util::make_error(std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int saved = errno;
    ::close(report[0]);
    ::close(report[1]);
    return util::make_error(std::strerror(saved));
  }
  if (child == 0) {
    ::close(report[0]);
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      const int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, STDIN_FILENO);
        ::close(devnull);
      }
      char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(folder.c_str()),
                            nullptr};
      ::execvp("xdg-open", argv);
      const int saved = errno;
      [[maybe_unused]] auto n = ::write(report[1], &saved, sizeof saved);
      ::_exit(127);
    }
    if (grandchild < 0) {
      const int saved = errno;
      [[maybe_unused]] auto n = ::write(report[1], &saved, sizeof saved);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    return util::make_error(std::strerror(child_errno));
  }
  return {};
}

}  // namespace murlowen::platform
