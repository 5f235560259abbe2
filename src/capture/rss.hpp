#pragma once
// The memory log: the application's resident size every 5 seconds of a capture, into rss.log of
// the session folder, so a long recording's memory use can be read afterwards.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen::capture::rss {

struct RssStats {
  std::string log_path;
  std::uint64_t samples = 0;
  double peak_rss_mb = 0.0;
  double mean_rss_mb = 0.0;
  util::OrderedJson to_json() const;
};

// This process's resident size in bytes; nothing when it cannot be read.
std::optional<std::uint64_t> resident_bytes();

// One row of the log: "<seconds, one decimal>,<MiB, two decimals>".
std::string format_row(double elapsed_s, std::uint64_t rss_bytes);

// The memory-log thread's body: one reading at once, then one about every 5 seconds until `stop`
// is set (seen within about 200 ms).
util::Result<RssStats> rss_sampler(const std::filesystem::path& log_path,
                                   const std::atomic<bool>& stop);

}  // namespace murlowen::capture::rss
