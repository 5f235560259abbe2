#pragma once
// Clock drift between the two sources: the presentation times of their buffers, paired by
// arrival, compared against the offset of the first pair.
#include <chrono>
#include <cstdint>
#include <span>

#include "util/json.hpp"

namespace murlowen::capture::system_audio {

struct BufferStamp {
  double pts = 0.0;  // seconds
  std::uint64_t frames = 0;
  std::chrono::steady_clock::time_point arrival;
};

struct DriftStats {
  double max_drift_ms = 0.0;
  double final_drift_ms = 0.0;
  std::uint64_t paired_samples = 0;
  util::OrderedJson to_json() const;
};

DriftStats compute_drift(std::span<const BufferStamp> system, std::span<const BufferStamp> mic);

}  // namespace murlowen::capture::system_audio
