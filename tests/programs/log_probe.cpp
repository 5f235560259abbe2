// A stand-in program for the debug-log and crash-hook tests: it starts logging as the application
// does, writes a line on each stream, and then fails in the way its argument names.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands/bind_all.hpp"
#include "debug_log.hpp"
#include "log_rotation.hpp"

namespace {

[[gnu::noinline]] void fail_on_worker_with_exception() {
  std::thread([] { throw std::runtime_error("worker exploded"); }).join();
}

[[gnu::noinline]] void fail_on_worker_with_signal() {
  // A page with no access rights gives a real fault that no sanitizer intercepts first.
  std::thread([] {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  }).join();
}

// The file standard output writes to.
ino_t stdout_inode() {
  struct stat info {};
  return ::fstat(STDOUT_FILENO, &info) == 0 ? info.st_ino : 0;
}

// Writes page lines of about 4 KiB until the running log has been set aside (standard output
// writes to a new file) or a generous bound passed, then one more line.
void fill_until_rotated(const std::filesystem::path& log, std::uint64_t max_bytes) {
  murlowen::LogRotation rotation(log, max_bytes, std::chrono::milliseconds(20));
  const ino_t first = stdout_inode();
  const std::string text(8000, 'x');
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (stdout_inode() == first && std::chrono::steady_clock::now() < deadline) {
    murlowen::commands::log_frontend(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("after rotation\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "lines";
  // "rotate <max bytes>": a small size at which the log is set aside.
  const std::uint64_t max_bytes =
      mode == "rotate" && argc > 2 ? std::stoull(argv[2]) : murlowen::kDebugLogMaxBytes;
  const auto log = murlowen::init_file_logging(max_bytes);
  std::printf("probe stdout line\n");
  std::fprintf(stderr, "probe stderr line\n");
  if (mode == "frontend") murlowen::commands::log_frontend(argc > 2 ? argv[2] : "");
  if (mode == "throw") fail_on_worker_with_exception();
  if (mode == "segv") fail_on_worker_with_signal();
  if (mode == "abort") std::abort();
  if (mode == "fatal") murlowen::fatal_exit("Failed to setup app: tray failed", 101);
  if (mode == "rotate" && log) fill_until_rotated(*log, max_bytes);
  std::printf("log=%s\n", log ? log->c_str() : "none");
  return 0;
}
