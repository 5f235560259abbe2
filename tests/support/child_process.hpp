#pragma once
// A child program for tests: arguments, an environment built from scratch or from ours with
// changes, pipes on stdin/stdout/stderr. The destructor kills and reaps a child still running.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murlowen::testing {

struct ChildOptions {
  std::vector<std::string> args;
  // Variables set (value) or removed (nullopt) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  bool pipe_stdin = true;
};

class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, ChildOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Writes to the child's stdin.
  void write_stdin(const std::string& text);
  void close_stdin();
  // One line from stdout (without the line end), or nothing at EOF or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Up to `count` bytes of stdout: fewer only at EOF or after `timeout`.
  std::string read_bytes(std::size_t count, std::chrono::milliseconds timeout);
  // Reads stdout and stderr to EOF and waits; returns the wait status.
  int wait();
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  void kill_now(int sig);

 private:
  void drain_available(int timeout_ms);
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::string out_;
  std::string err_;
  std::string pending_;  // stdout read but not yet returned by read_line
  bool reaped_ = false;
  int status_ = 0;
};

// Runs a program to its end with `input` on stdin; returns its wait status.
int run_program(const std::filesystem::path& program, ChildOptions options,
                const std::string& input, std::string* out, std::string* err);

}  // namespace murlowen::testing
