#include "debug_log.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <typeinfo>

#include "util/time.hpp"

namespace murlowen {
namespace {

// A crash may be reported from any thread, including from inside a signal handler, so the hook's
// only state is this process-wide flag: the first failing thread writes the record, the rest of
// the process's failure reports (the abort that follows, a second thread) stay silent.
std::atomic<bool> g_crash_reported{false};

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_str(const char* text) {
  write_all(STDERR_FILENO, text, std::strlen(text));
}

// Writes the record's framing around the description and the failing thread's backtrace.
void write_crash_record(const char* description) {
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  write_str("\n[PANIC] ");
  write_str(description);
  write_str("\n[BACKTRACE]\n");
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  write_str("\n\n");
}

bool claim_report() {
  return !g_crash_reported.exchange(true);
}

[[noreturn]] void die_by_signal(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // Inside a handler the signal is blocked; unblock it so the default action ends the process.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void on_terminate() {
  if (claim_report()) {
    std::string description = "thread terminated";
    try {
      if (auto current = std::current_exception()) std::rethrow_exception(current);
      description = "std::terminate called without an active exception";
    } catch (const std::exception& e) {
      int status = 0;
      char* type = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
      description = std::string("uncaught exception ") + (status == 0 ? type : typeid(e).name()) +
                    ": " + e.what();
      std::free(type);
    } catch (...) {
      description = "uncaught exception of unknown type";
    }
    write_crash_record(description.c_str());
  }
  die_by_signal(SIGABRT);
}

void on_fatal_signal(int sig, siginfo_t* info, void* /*context*/) {
  if (claim_report()) {
    char description[160];
    std::snprintf(description, sizeof description, "fatal signal %d (%s) at address %p", sig,
                  ::strsignal(sig), info != nullptr ? info->si_addr : nullptr);
    write_crash_record(description);
  }
  die_by_signal(sig);
}

}  // namespace

void install_crash_hook() {
  // backtrace() loads its unwinder lazily; do it now, outside any signal handler.
  void* warm[1];
  ::backtrace(warm, 1);

  // An alternate stack lets the main thread report a stack overflow.
  static char alt_stack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  ::sigaltstack(&ss, nullptr);

  std::set_terminate(on_terminate);
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) ::sigaction(sig, &sa, nullptr);
}

util::UniqueFd keep_start_stderr() {
  return util::UniqueFd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
}

[[noreturn]] void fatal_exit(const char* description, int exit_code, int start_stderr) {
  if (claim_report()) {
    write_crash_record(description);
    if (start_stderr >= 0) {
      const std::string line = std::string("murlowen: ") + description + "\n";
      write_all(start_stderr, line.data(), line.size());
    }
  }
  std::fflush(stdout);
  ::_exit(exit_code);
}

namespace {

// Opens (or creates) the log for appending, readable and writable by the user alone: a log
// created by an earlier version with wider rights is narrowed too.
int open_log(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

std::filesystem::path old_log(const std::filesystem::path& file) {
  std::filesystem::path out = file;
  out += ".1";
  return out;
}

// Moves the log to `<file>.1`, replacing an older one; it stays the user's alone.
bool set_aside(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::rename(file, old_log(file), ec);
  if (ec) return false;
  ::chmod(old_log(file).c_str(), 0600);
  return true;
}

// Creates every missing folder on the way, each for the user alone (the log holds transcripts);
// folders that exist are left as they are.
bool make_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path path;
  for (const auto& part : dir) {
    path /= part;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec);
}

// Standard output and standard error onto `fd`, which is then closed.
void take_streams(int fd) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

}  // namespace

bool rotate_debug_log(const std::filesystem::path& path) {
  if (!set_aside(path)) return false;
  const int fd = open_log(path);
  if (fd < 0) return false;
  // Written before the streams move, so that it opens the new file whatever other threads write.
  const std::string notice = "[log] earlier lines are in " + old_log(path).string() + "\n";
  [[maybe_unused]] const auto written = ::write(fd, notice.data(), notice.size());
  take_streams(fd);
  return true;
}

std::optional<std::filesystem::path> debug_log_dir(const char* state_home, const char* home) {
  // A relative state folder is invalid and ignored, as the base-directory rules ask.
  if (state_home != nullptr && state_home[0] == '/') {
    return std::filesystem::path(state_home) / "murlowen";
  }
  if (home == nullptr) return std::nullopt;
  return std::filesystem::path(home) / ".local" / "state" / "murlowen";
}

std::optional<std::filesystem::path> init_file_logging(std::uint64_t max_bytes) {
  const auto dir = debug_log_dir(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
  if (!dir || !make_private_dirs(*dir)) return std::nullopt;
  const std::filesystem::path file = *dir / "debug.log";
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec && size >= max_bytes) set_aside(file);
  const int fd = open_log(file);
  if (fd < 0) return std::nullopt;

  take_streams(fd);
  // Lines from both streams land in the order they are completed: stdout by line, stderr at once.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::setvbuf(stderr, nullptr, _IONBF, 0);

  std::printf("\n=== Murlowen session @ unix_ts=%llu pid=%u ===\n",
              static_cast<unsigned long long>(util::now_unix_seconds()),
              static_cast<unsigned>(::getpid()));
  std::fflush(stdout);
  std::fprintf(stderr, "[log] → %s\n", file.c_str());
  install_crash_hook();
  return file;
}

}  // namespace murlowen
