#pragma once
// The updater's two HTTP GETs over the shared client: the manifest into memory, the package into a
// file descriptor with progress. Only http and https are followed; every transfer has a connect
// time-out, aborts when it stalls, and can be cancelled.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace murlowen::shell::plugins::updater {

struct FetchLimits {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{0};  // 0: none
  std::chrono::seconds stall_timeout{30};      // aborts when no byte arrives for this long
  std::uint64_t max_bytes = 0;                 // 0: no limit
  const std::atomic<bool>* cancel = nullptr;
  std::string user_agent;
};

util::Result<std::string> fetch_text(const std::string& url, const FetchLimits& limits);

struct DownloadEvents {
  // Once, before the first chunk (or at the end of an empty body): the announced length, if any.
  std::function<void(std::optional<std::uint64_t>)> started;
  std::function<void(std::size_t)> chunk;
};

// Writes the body to `fd`; returns the number of bytes written.
util::Result<std::uint64_t> download_to_fd(const std::string& url, int fd,
                                           const FetchLimits& limits, const DownloadEvents& events);

}  // namespace murlowen::shell::plugins::updater
