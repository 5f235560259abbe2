#pragma once
// The statistics of one meeting capture: what stop_capture answers and what the front end stores
// with the session, written as one JSON object in a fixed key order.
#include <cstdint>
#include <optional>
#include <string>

#include "capture/drift.hpp"
#include "capture/rss.hpp"
#include "capture/silence.hpp"
#include "util/json.hpp"

namespace murlowen::capture {

struct CaptureStats {
  std::uint64_t buffers_received = 0;
  std::uint64_t frames_written = 0;
  double seconds_captured = 0.0;
  std::uint64_t mic_buffers_received = 0;
  std::uint64_t mic_frames_written = 0;
  double mic_seconds_captured = 0.0;
  system_audio::DriftStats drift;
  std::uint64_t system_segments_written = 0;
  std::uint64_t system_bytes_written = 0;
  std::uint64_t mic_segments_written = 0;
  std::uint64_t mic_bytes_written = 0;
  rss::RssStats rss;
  double peak_system_dbfs = silence::kFloorDbfs;
  bool drm_detected = false;
  std::string audio_dir;
  // Why part of the recording is missing when the capture went on after a failure of its own
  // (an encoder that could not write): the whole chain of the failure. Written as the last key,
  // only when present, so that the front end saves the meeting and can say what went wrong.
  std::optional<std::string> error;

  util::OrderedJson to_json() const;
};

}  // namespace murlowen::capture
