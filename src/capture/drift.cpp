/*
 * Pairs each microphone stamp with a system stamp in one forward pass over both lists, then
 * reports how far their time offset moves, with non-finite values written as JSON null.
 */
#include "capture/drift.hpp"

#include <cmath>

namespace murlowen::capture::system_audio {

namespace {
util::OrderedJson number(double value) {
  return std::isfinite(value) ? util::OrderedJson(value) : util::OrderedJson(nullptr);
}

std::chrono::nanoseconds distance(std::chrono::steady_clock::time_point a,
                                  std::chrono::steady_clock::time_point b) {
  return a > b ? a - b : b - a;
}
}  // namespace

util::OrderedJson DriftStats::to_json() const {
  util::OrderedJson out;
  out["max_drift_ms"] = number(max_drift_ms);
  out["final_drift_ms"] = number(final_drift_ms);
  out["paired_samples"] = paired_samples;
  return out;
}

DriftStats compute_drift(std::span<const BufferStamp> system, std::span<const BufferStamp> mic) {
  if (system.empty() || mic.empty()) return {};
  DriftStats stats;
  std::size_t i = 0;
  bool first = true;
  double offset = 0.0;
  for (const auto& m : mic) {
    // `i` only moves forward, so both lists must be in arrival order; on a tie the earlier system
    // stamp stays.
    while (i + 1 < system.size() &&
           distance(system[i + 1].arrival, m.arrival) < distance(system[i].arrival, m.arrival)) {
      ++i;
    }
    const double diff = system[i].pts - m.pts;
    if (first) {
      offset = diff;
      first = false;
    }
    // With a first pair of 10.0 and 9.5 the offset is 0.5 s; a later 20.0 and 19.497 differ by
    // 0.503, a drift of 3 ms.
    const double drift = (diff - offset) * 1000.0;
    if (!std::isnan(drift) && std::fabs(drift) > stats.max_drift_ms) {
      stats.max_drift_ms = std::fabs(drift);
    }
    stats.final_drift_ms = drift;
  }
  stats.paired_samples = mic.size();
  return stats;
}

}  // namespace murlowen::capture::system_audio
