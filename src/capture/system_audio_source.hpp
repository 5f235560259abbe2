#pragma once
// What the meeting capture needs from the platform's source of the computer's sound output. The
// source offers the sound outputs whose monitor can be recorded (the default output first), a
// stream built from a content filter and a configuration, handlers that receive sample buffers on
// the source's own delivery thread, and start and stop.
//
// A sample buffer carries its presentation time and a list of planes of 32-bit floats, one per
// channel. The planes are read in place: a plane may have memory of its own, or view one channel
// of interleaved samples that belong to the source and stay valid only while the handler runs.
// The Linux source is platform::make_pulse_capture_service(); tests may use any other.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace murlowen::capture::system_audio_source {

// value / timescale seconds.
struct MediaTime {
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  bool valid = false;
};

// One channel's samples as bytes: size() bytes of 32-bit floats starting at data(), each sample
// stride() floats after the one before (1 for memory of its own, the channel count for one
// channel of interleaved samples).
class Plane {
 public:
  Plane() = default;
  Plane(const std::byte* data, std::size_t bytes, std::size_t stride = 1)
      : data_(data), bytes_(bytes), stride_(stride) {}

  const std::byte* data() const { return data_; }
  std::size_t size() const { return bytes_; }
  bool empty() const { return bytes_ == 0; }
  std::size_t stride() const { return stride_; }
  // Sample `i` of size() / 4.
  float operator[](std::size_t i) const {
    float value;
    std::memcpy(&value, data_ + i * stride_ * sizeof(float), sizeof value);
    return value;
  }

 private:
  const std::byte* data_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t stride_ = 1;
};

// The planes of one sample buffer (at most kMaxPlanes, the most channels an audio server has),
// without an allocation when they view the source's memory. A list built from planes of its own
// keeps them, and copying it copies them; a copy of a view is a view of the same memory.
class AudioBufferList {
 public:
  static constexpr std::size_t kMaxPlanes = 32;

  AudioBufferList() = default;
  // Takes the planes (each the bytes of one channel's floats).
  AudioBufferList(std::vector<std::vector<std::byte>> planes);  // implicit: planes are a list
  // `frames` frames of `channels` interleaved floats at `data`, viewed in place.
  static AudioBufferList interleaved(const std::byte* data, std::size_t frames,
                                     std::size_t channels);

  AudioBufferList(const AudioBufferList& other);
  AudioBufferList& operator=(const AudioBufferList& other);
  // The moved-from list is empty (its views may point into what moved).
  AudioBufferList(AudioBufferList&& other) noexcept;
  AudioBufferList& operator=(AudioBufferList&& other) noexcept;

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Plane& operator[](std::size_t i) const { return planes_[i]; }
  const Plane* begin() const { return planes_.data(); }
  const Plane* end() const { return planes_.data() + count_; }

 private:
  void view_owned();

  std::array<Plane, kMaxPlanes> planes_{};
  std::size_t count_ = 0;
  std::vector<std::vector<std::byte>> owned_;  // the planes' memory, when the list keeps it
};

struct SampleBuffer {
  MediaTime presentation_time;
  // Absent when the buffer carries no audio.
  std::optional<AudioBufferList> audio_buffer_list;
};

// The number is the platform's own; its screen (0) and microphone (2) outputs are never asked for
// here: the microphone comes from the sidecar.
enum class OutputType { Audio = 1 };

class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  // Called on the source's delivery thread, one buffer after the other.
  virtual void did_output(SampleBuffer buffer, OutputType type) = 0;
};

struct SoundOutput {
  std::string id;    // the source's own name for it
  std::string name;  // for people
};

struct ShareableContent {
  std::vector<SoundOutput> sound_outputs;
};

struct ContentFilter {
  SoundOutput sound_output;  // whose monitor is recorded
};

struct StreamConfiguration {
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

}  // namespace murlowen::capture::system_audio_source
