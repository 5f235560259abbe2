/*
 * Measures the level of audio blocks, keeps the loudest one and the number of samples seen, and
 * reports once whether the output looks blocked. Observed blocks feed a detector; the worker polls
 * it under the shared mutex, so whoever feeds it must hold that mutex too.
 */
#include "capture/silence.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "app_handle.hpp"

namespace murlowen::capture::silence {

// Samples of constant size 0.001 have a mean square of 0.000001, which gives -60 dBFS. The block
// must not be empty, since the mean divides by its size.
double block_dbfs(std::span<const float> block) {
  double sum = 0.0;
  for (const float sample : block) {
    const double value = static_cast<double>(sample);
    sum += value * value;
  }
  const double mean_square = sum / static_cast<double>(block.size());
  // The logarithm of zero would be minus infinity.
  if (mean_square == 0.0) return kFloorDbfs;
  return 20.0 * std::log10(std::sqrt(mean_square));
}

void DrmDetector::observe(std::span<const float> block) {
  if (block.empty()) return;
  const double level = block_dbfs(block);
  if (level > peak_dbfs) peak_dbfs = level;  // false for a level that is not a number
  total_samples += block.size();
}

bool DrmDetector::drm_blocked() const {
  // The comparison is strict: a peak of exactly -60 dBFS does not count as blocked.
  return total_samples >= kOneSecondSamples && peak_dbfs < kSilentBelowDbfs;
}

util::OrderedJson DrmStatus::to_json() const {
  util::OrderedJson out;
  out["drm_blocked"] = drm_blocked;
  out["peak_dbfs"] =
      std::isfinite(peak_dbfs) ? util::OrderedJson(peak_dbfs) : util::OrderedJson(nullptr);
  return out;
}

void silence_report_worker(AppHandle& app, const std::atomic<bool>& stop, SharedDetector& shared) {
  if (stop.load()) return;
  bool reported = false;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!reported) {
      std::optional<DrmStatus> status;
      {
        std::lock_guard lock(shared.mutex);
        if (shared.detector.total_samples >= kReportAfterSamples) {
          // Copied under the lock, so the emit below runs without holding it.
          status = DrmStatus{shared.detector.drm_blocked(), shared.detector.peak_dbfs};
        }
      }
      if (status) {
        try {
          app.emit("drm_status", status->to_json());
        } catch (...) {
          // A report that cannot be delivered is not retried.
        }
        // Set after a failed emit as well; from here on the loop only waits for the stop flag.
        reported = true;
      }
    }
    if (stop.load()) return;
  }
}

}  // namespace murlowen::capture::silence
