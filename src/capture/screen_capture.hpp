#pragma once
// What the meeting capture needs from the platform's capture service for the computer's sound
// output. The service offers "displays" (on Linux: sound outputs whose monitor can be recorded,
// the default output first), a stream built from a content filter and a configuration, handlers
// that receive sample buffers on the service's own delivery thread, and start and stop.
//
// A sample buffer carries its presentation time and, for audio, a list of planar buffers of
// 32-bit floats as raw bytes (one buffer per channel). The Linux service is
// platform::make_pulse_capture_service(); tests may use any other implementation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace murlowen::capture::screen_capture {

// value / timescale seconds.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  bool valid = false;
};

struct SampleBuffer {
  MediaTime presentation_time;
  // One entry per plane, each the plane's bytes; absent when the buffer carries no audio.
  std::optional<std::vector<std::vector<std::byte>>> audio_buffer_list;
};

enum class OutputType { Screen = 0, Audio = 1, Microphone = 2 };

class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  // Called on the service's delivery thread, one buffer after the other; owns the buffer.
  virtual void did_output(SampleBuffer buffer, OutputType type) = 0;
};

struct Display {
  std::string id;    // the service's own name for it
  std::string name;  // for people
};

struct ShareableContent {
  std::vector<Display> displays;
};

struct ContentFilter {
  Display display;  // no excluded windows
};

struct StreamConfiguration {
  std::uint32_t width = 2;
  std::uint32_t height = 2;
  bool captures_audio = true;
  bool captures_microphone = false;
  std::uint32_t sample_rate = 48000;
  std::uint32_t channel_count = 2;
};

class Stream {
 public:
  // Destruction stops delivery first, then releases every handler.
  virtual ~Stream() = default;
  // The stream owns its handlers from here on.
  virtual util::Result<void> add_output(std::unique_ptr<StreamOutput> output, OutputType type) = 0;
  virtual util::Result<void> start() = 0;
  // After a successful stop no handler is called again.
  virtual util::Result<void> stop() = 0;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual util::Result<ShareableContent> shareable_content() = 0;
  virtual std::unique_ptr<Stream> create_stream(const ContentFilter& filter,
                                                const StreamConfiguration& configuration) = 0;
};

}  // namespace murlowen::capture::screen_capture
