#include "platform/child_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/private_files.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace murlowen::platform {
namespace {

// What posix_spawn needs, built before any fork so the forked side only calls posix_spawnp.
class SpawnPlan {
 public:
  SpawnPlan(const std::vector<std::string>& argv, int stdout_fd, bool detached) : args_(argv) {
    for (auto& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    posix_spawn_file_actions_init(&actions_);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO);
    if (detached) {
      posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }
    posix_spawnattr_init(&attributes_);
    // The child starts with no signal blocked, whatever the spawning thread blocks.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnPlan() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  // The spawn's result: 0 or the error number. `search_path`: a bare name is looked up on PATH.
  int spawn(pid_t* pid, bool search_path) const {
    const auto start = search_path ? ::posix_spawnp : ::posix_spawn;
    return start(pid, argv_[0], &actions_, &attributes_, argv_.data(), environ);
  }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

util::Error system_error(int number) {
  return util::Error(std::strerror(number));
}

}  // namespace

util::Result<pid_t> spawn_child(const std::vector<std::string>& argv, int stdout_fd) {
  if (argv.empty()) return system_error(EINVAL);
  const SpawnPlan plan(argv, stdout_fd, false);
  pid_t pid = -1;
  if (const int rc = plan.spawn(&pid, false); rc != 0) return system_error(rc);
  return pid;
}

util::Result<void> start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return system_error(EINVAL);
  const SpawnPlan plan(argv, -1, true);
  // An intermediate child starts the program and exits at once: init adopts the program, and a
  // pipe that closes on exec carries the start's result back.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return system_error(errno);
  util::UniqueFd report_read(ends[0]);
  util::UniqueFd report_write(ends[1]);
  const pid_t intermediate = ::fork();
  if (intermediate < 0) return system_error(errno);
  if (intermediate == 0) {
    // Programs opened for the user (settings, a file manager) create files as the user expects.
    ::umask(util::user_umask());
    pid_t program = -1;
    const int rc = plan.spawn(&program, true);
    [[maybe_unused]] auto n = ::write(report_write.get(), &rc, sizeof rc);
    ::_exit(0);
  }
  report_write.reset();
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  int rc = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &rc, sizeof rc);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof rc)) return system_error(ECHILD);
  if (rc != 0) return system_error(rc);
  return {};
}

}  // namespace murlowen::platform
