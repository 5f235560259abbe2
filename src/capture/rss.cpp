/*
 * Samples the process's resident memory while a capture runs, appends each reading to a CSV log
 * and returns the peak and mean at the end. The sampling loop reads a byte count, folds it into
 * the running totals, writes one formatted row and then waits in short slices until the next
 * reading or the stop flag. The statistics come from those totals, not from the log, and serialize
 * to JSON.
 */
#include "capture/rss.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "util/text.hpp"

namespace murlowen::capture::rss {

namespace {

constexpr double kMiB = 1048576.0;

// JSON has no NaN or infinity, so a non-finite value becomes null.
util::OrderedJson number(double value) {
  return std::isfinite(value) ? util::OrderedJson(value) : util::OrderedJson(nullptr);
}

// Unbuffered on purpose: every row is on disk as soon as it is written.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  // A write may take only part of the text, so the loop resumes at the first unwritten byte; EINTR
  // is retried and any other error gives up.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

util::OrderedJson RssStats::to_json() const {
  util::OrderedJson out;
  out["samples"] = samples;
  out["peak_rss_mb"] = number(peak_rss_mb);
  out["mean_rss_mb"] = number(mean_rss_mb);
  out["log_path"] = log_path;
  return out;
}

std::optional<std::uint64_t> resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size_pages = 0;
  std::uint64_t resident_pages = 0;
  // The second field of statm is the resident size in pages: 25600 pages of 4096 bytes give
  // 104857600 bytes, or 100 MiB.
  if (!(statm >> size_pages >> resident_pages)) return std::nullopt;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  return resident_pages * static_cast<std::uint64_t>(page);
}

std::string format_row(double elapsed_s, std::uint64_t rss_bytes) {
  return fmt::format("{:.1f},{:.2f}\n", elapsed_s, static_cast<double>(rss_bytes) / kMiB);
}

util::Result<RssStats> rss_sampler(const std::filesystem::path& log_path,
                                   const std::atomic<bool>& stop) {
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return util::make_error(std::strerror(errno))
        .context("Failed to create RSS log at " + log_path.string());
  }
  write_all(fd, "elapsed_s,rss_mb\n");

  const auto start = std::chrono::steady_clock::now();
  std::uint64_t readings = 0;
  std::uint64_t peak = 0;
  unsigned __int128 sum = 0;
  const unsigned __int128 sum_max = ~static_cast<unsigned __int128>(0);
  for (;;) {
    // A failed reading adds no row and is not counted, so it cannot pull the mean down.
    if (const auto bytes = resident_bytes()) {
      peak = std::max(peak, *bytes);
      // Saturates at the 128-bit maximum instead of wrapping around.
      sum = sum_max - sum < *bytes ? sum_max : sum + *bytes;
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      write_all(fd, format_row(elapsed, *bytes));
      ++readings;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Sleeps in 200 ms slices so that a stop does not have to wait out the full five seconds.
    while (std::chrono::steady_clock::now() < deadline && !stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (stop.load()) break;
  }
  ::close(fd);

  RssStats stats;
  stats.log_path = util::to_valid_utf8(log_path.native());
  stats.samples = readings;
  stats.peak_rss_mb = static_cast<double>(peak) / kMiB;
  // Without a reading the mean stays 0 and the division by zero is avoided; otherwise it is cut to
  // whole bytes before the conversion to MiB.
  if (readings > 0) {
    stats.mean_rss_mb = static_cast<double>(static_cast<std::uint64_t>(sum / readings)) / kMiB;
  }
  return stats;
}

}  // namespace murlowen::capture::rss
