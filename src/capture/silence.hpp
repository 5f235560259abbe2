#pragma once
// The silence detector: follows the level of the system audio so that a capture can tell the
// user early, and in its statistics, when the computer's sound output looks blocked (protected
// playback is delivered as digital silence).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "util/json.hpp"

namespace murlowen {
class AppHandle;
}

namespace murlowen::capture::silence {

inline constexpr double kFloorDbfs = -120.0;
inline constexpr double kSilentBelowDbfs = -60.0;
// Interleaved stereo samples: one second and three seconds at 48 kHz.
inline constexpr std::uint64_t kOneSecondSamples = 96000;
inline constexpr std::uint64_t kReportAfterSamples = 288000;

// Level in dBFS of one block: the root mean square over both channels, kFloorDbfs for exact
// silence, not a number when a sample is not a number.
double block_dbfs(std::span<const float> block);

struct DrmDetector {
  double peak_dbfs = kFloorDbfs;
  std::uint64_t total_samples = 0;

  void observe(std::span<const float> block);
  // The verdict: at least one second observed and nothing ever reached -60 dBFS.
  bool drm_blocked() const;
};

// The payload of "drm_status".
struct DrmStatus {
  bool drm_blocked = false;
  double peak_dbfs = kFloorDbfs;
  util::OrderedJson to_json() const;
};

struct SharedDetector {
  std::mutex mutex;
  DrmDetector detector;
};

// The silence-report thread's body: once at least three seconds of system audio were observed,
// emits "drm_status" one time; ends when `stop` is set.
void silence_report_worker(AppHandle& app, const std::atomic<bool>& stop, SharedDetector& detector);

}  // namespace murlowen::capture::silence
