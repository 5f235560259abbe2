#pragma once
// Clock drift between the two sources: the presentation times of their buffers, paired by
// arrival, compared against the offset of the first pair.
#include <cstdint>
#include <span>

#include "capture/system_audio.hpp"
#include "util/json.hpp"

namespace murlowen::capture::system_audio {

struct DriftStats {
  double max_drift_ms = 0.0;
  double final_drift_ms = 0.0;
  std::uint64_t paired_samples = 0;
  util::OrderedJson to_json() const;
};

DriftStats compute_drift(std::span<const BufferStamp> system, std::span<const BufferStamp> mic);

}  // namespace murlowen::capture::system_audio
