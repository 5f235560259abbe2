#pragma once
// Turns the interleaved float fragments of a PulseAudio record stream into the system-audio
// source's sample buffers on one sample clock that runs on across streams: when
// the capture moves to another output or reconnects after the audio server restarted, the time
// it had no stream is filled with silence, so the recording stays as long as the meeting and in
// step with the microphone. A buffer's planes view the fragment's own memory in place (one channel
// each): they are valid only while the buffer is being delivered.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "capture/system_audio_source.hpp"

namespace murlowen::platform::pulse {

class BufferAssembler {
 public:
  using Deliver = std::function<void(capture::system_audio_source::SampleBuffer)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  BufferAssembler(std::uint32_t rate, std::uint32_t channels, Deliver deliver,
                  Clock clock = &std::chrono::steady_clock::now);

  // Bytes of interleaved float samples as the stream gave them (any length).
  void add(const std::byte* data, std::size_t bytes);
  // A hole in the stream: time passes without samples.
  void skip(std::size_t bytes);
  // The next fragment comes from a new stream: what it missed is filled with silence when it
  // starts, and an incomplete frame of the old one is dropped.
  void restart();

  // Frames on the sample clock so far (silence included).
  std::uint64_t position() const { return position_; }

 private:
  std::int64_t frames_at(std::chrono::steady_clock::time_point t) const;
  void emit(const std::byte* interleaved, std::size_t frames);
  void emit_silence(std::uint64_t frames);

  std::uint32_t rate_;
  std::uint32_t channels_;
  std::size_t frame_bytes_;
  Deliver deliver_;
  Clock clock_;
  bool clock_started_ = false;
  bool restarted_ = false;
  std::int64_t origin_ = 0;         // the sample clock's zero, in frames of the monotonic clock
  std::uint64_t position_ = 0;      // frames since the first fragment, holes included
  std::vector<std::byte> pending_;  // bytes of an incomplete frame
  std::vector<std::byte> joined_;   // an incomplete frame with the fragment after it (reused)
  std::vector<std::byte> zeros_;    // silence (reused)
};

}  // namespace murlowen::platform::pulse
