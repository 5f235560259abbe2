#pragma once
// Keeps the debug log within its size while the program runs: a watcher thread looks at the file
// that standard output writes to every `period` and, once that is the log and it has reached
// `max_bytes`, sets it aside and starts a new one. Destruction stops and joins the watcher.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

#include "debug_log.hpp"

namespace murlowen {

class LogRotation {
 public:
  explicit LogRotation(std::filesystem::path path, std::uint64_t max_bytes = kDebugLogMaxBytes,
                       std::chrono::milliseconds period = std::chrono::seconds(5));
  ~LogRotation();
  LogRotation(const LogRotation&) = delete;
  LogRotation& operator=(const LogRotation&) = delete;

 private:
  void watch(std::stop_token stop);

  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: starts after the fields it reads exist
};

}  // namespace murlowen
