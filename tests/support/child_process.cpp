/*
 * Spawns a program with its standard streams on pipes and collects what it prints. Reads of the
 * output go through drain_available, which appends stdout to both out_ and pending_ and stderr to
 * err_. read_line and read_bytes consume pending_, while out_ keeps the whole stream. A descriptor
 * of -1 means that stream is closed, and reaped_ records that the pid may no longer be signalled
 * or waited for.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace murlowen::testing {
namespace {

std::vector<std::string> build_env(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    // Splits at the first '=', so "A=b=c" gives A the value "b=c"; an entry without '=' is
    // dropped.
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, ChildOptions options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies on 0, 1 and 2
  // lose the flag. A child holding its own stdin's write end would never see EOF.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.pipe_stdin) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argv_storage = {program.string()};
  argv_storage.insert(argv_storage.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_storage is complete, since growing it could move the
  // strings.
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_storage = build_env(options.env);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent drops its copies of the child's ends; holding the write ends would keep stdout and
  // stderr from ever reaching EOF.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  }
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  stderr_fd_ = err[0];
  if (!options.pipe_stdin) close_stdin();
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void ChildProcess::write_stdin(const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // A pipe may accept only part of the text, so the loop advances by what was taken.
    const ssize_t n = ::write(stdin_fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("write to child failed");
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

void ChildProcess::drain_available(int timeout_ms) {
  pollfd fds[2] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) <= 0) return;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? stdout_fd_ : stderr_fd_;
    // POLLHUP counts too: a hang-up with nothing left reads 0, which marks EOF. poll ignores the
    // resulting -1 entry from then on.
    if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (i == 0) {
        out_.append(buf, static_cast<std::size_t>(n));
        pending_.append(buf, static_cast<std::size_t>(n));
      } else {
        err_.append(buf, static_cast<std::size_t>(n));
      }
    } else if (n == 0) {
      ::close(fd);
      fd = -1;
    }
  }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked after the buffer, so a line already read is returned even with a zero timeout or
    // after EOF. An unfinished last line stays in pending_ for read_bytes.
    if (left.count() <= 0 || stdout_fd_ < 0) return std::nullopt;
    drain_available(static_cast<int>(std::min<long>(left.count(), 100)));
  }
}

std::string ChildProcess::read_bytes(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pending_.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stdout_fd_ < 0) break;
    drain_available(static_cast<int>(std::min<long>(left.count(), 100)));
  }
  // With 10 bytes asked for and 4 buffered at EOF, this returns those 4.
  const std::size_t n = std::min(count, pending_.size());
  std::string bytes = pending_.substr(0, n);
  pending_.erase(0, n);
  return bytes;
}

// Drains both streams before waitpid, so a child blocked on a full pipe can finish. A later call
// returns the stored status.
int ChildProcess::wait() {
  while (stdout_fd_ >= 0 || stderr_fd_ >= 0) drain_available(100);
  if (!reaped_) {
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  return status_;
}

void ChildProcess::kill_now(int sig) {
  // Leaves reaped_ unset, so wait or the destructor still collects the child.
  if (!reaped_) ::kill(pid_, sig);
}

int run_program(const std::filesystem::path& program, ChildOptions options,
                const std::string& input, std::string* out, std::string* err) {
  ChildProcess child(program, std::move(options));
  if (!input.empty()) child.write_stdin(input);
  child.close_stdin();
  const int status = child.wait();
  if (out) *out = child.out();
  if (err) *err = child.err();
  return status;
}

}  // namespace murlowen::testing
