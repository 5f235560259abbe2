/*
 * Turns a capture's statistics into JSON, with the drift and rss figures as nested objects. The
 * order of the assignments is the key order, so a new key belongs before the optional error.
 */
#include "capture/capture_stats.hpp"

#include <cmath>

namespace murlowen::capture {

namespace {
// JSON has no infinity or NaN, so such a value becomes null; -20.5 stays -20.5.
util::OrderedJson number(double value) {
  return std::isfinite(value) ? util::OrderedJson(value) : util::OrderedJson(nullptr);
}
}  // namespace

util::OrderedJson CaptureStats::to_json() const {
  util::OrderedJson out;
  out["buffers_received"] = buffers_received;
  out["frames_written"] = frames_written;
  out["seconds_captured"] = number(seconds_captured);
  out["mic_buffers_received"] = mic_buffers_received;
  out["mic_frames_written"] = mic_frames_written;
  out["mic_seconds_captured"] = number(mic_seconds_captured);
  out["drift"] = drift.to_json();
  out["system_segments_written"] = system_segments_written;
  out["system_bytes_written"] = system_bytes_written;
  out["mic_segments_written"] = mic_segments_written;
  out["mic_bytes_written"] = mic_bytes_written;
  out["rss"] = rss.to_json();
  out["peak_system_dbfs"] = number(peak_system_dbfs);
  out["drm_detected"] = drm_detected;
  out["audio_dir"] = audio_dir;
  if (error) out["error"] = *error;
  return out;
}

}  // namespace murlowen::capture
