// A stand-in program for the debug-log and crash-hook tests: it starts logging as the application
// does, writes a line on each stream, and then fails in the way its argument names.
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands/bind_all.hpp"
#include "debug_log.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "lines";
  const auto log = murlowen::init_file_logging();
  std::printf("probe stdout line\n");
  std::fprintf(stderr, "probe stderr line\n");
  if (mode == "frontend") murlowen::commands::log_frontend(argc > 2 ? argv[2] : "");
  if (mode == "throw") fail_on_worker_with_exception();
  if (mode == "segv") fail_on_worker_with_signal();
  if (mode == "abort") std::abort();
  if (mode == "fatal") murlowen::fatal_exit("Failed to setup app: tray failed", 101);
  std::printf("log=%s\n", log ? log->c_str() : "none");
  return 0;
}
