#include "log_rotation.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace murlowen {

namespace {

// Whether standard output writes to the file at `path` (it does not once the user redirected it,
// or after another instance set the log aside) and that file has reached `max_bytes`.
bool log_is_full(const std::filesystem::path& path, std::uint64_t max_bytes) {
  struct stat out {};
  struct stat log {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::stat(path.c_str(), &log) != 0) return false;
  if (out.st_dev != log.st_dev || out.st_ino != log.st_ino) return false;
  return static_cast<std::uint64_t>(out.st_size) >= max_bytes;
}

}  // namespace

LogRotation::LogRotation(std::filesystem::path path, std::uint64_t max_bytes,
                         std::chrono::milliseconds period)
    : path_(std::move(path)),
      max_bytes_(max_bytes),
      period_(period),
      thread_([this](std::stop_token stop) { watch(stop); }) {}

LogRotation::~LogRotation() {
  thread_.request_stop();
}

void LogRotation::watch(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    wake_.wait_for(lock, stop, period_, [] { return false; });
    if (stop.stop_requested()) break;
    if (log_is_full(path_, max_bytes_)) rotate_debug_log(path_);
  }
}

}  // namespace murlowen
