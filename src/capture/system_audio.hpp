#pragma once
// System audio of a meeting capture: routing each sample buffer of the capture service into
// capture audio blocks (interleaved stereo float, 48 kHz), and the stream that delivers them.
//
// How the capture body uses this (its start and shutdown order):
//
//   start
//     1-3   auto system = SystemAudioStream::prepare(service);
//             fails with "Failed to query the sound server — is PulseAudio or PipeWire
//             running?" (over the service's error) or "No sound output found"
//     4     channels, two SharedAccumulator, the silence detector, an AudioLevel (0.0)
//     5     auto sys = std::make_unique<SystemAudioSink>(system_sender, sys_stt_sender,
//                          sys_accumulator, observe_silence, level);
//     6-9   encoders, memory log, silence report, sidecar (mic_avengine::start with `level`)
//     10    system->start(std::move(sys));                   "Failed to start system audio capture"
//     11-12 "Murlowen is listening until stopped...", poll the stop flag every 100 ms
//   shutdown
//     1     system->stop();                                  "Failed to stop system audio capture"
//     2-3   stop flags, "Murlowen has finished listening."
//     4     system->release();   the handler goes, and with it the system encoder's only sender
//     5...  the sidecar stream, the capture's own microphone senders, joins, figures
//
// `observe_silence` is how the silence detector sees each block: the caller's function locks the
// detector and observes the block; an empty function means no detector.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_level.hpp"
#include "capture/system_audio_source.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace murlowen::capture::system_audio {

using AudioSender = util::Sender<std::vector<float>>;
using BlockObserver = std::function<void(std::span<const float> block)>;

struct BufferStamp {
  double pts = 0.0;  // seconds
  std::uint64_t frames = 0;
  std::chrono::steady_clock::time_point arrival;
};

struct AudioAccumulator {
  std::vector<BufferStamp> stamps;  // arrival order
  std::uint64_t buffers = 0;
};

// An accumulator and its lock, shared by one handler and the capture.
struct SharedAccumulator {
  std::mutex mutex;
  AudioAccumulator value;
};

// value / timescale when the time is valid and the scale is not 0, else 0.0.
double presentation_seconds(const system_audio_source::MediaTime& time);

// Routes one sample buffer: stamps it, measures it, sends a copy to transcription and the block
// to the encoder. The planes are read in place and interleaved straight into the block. A buffer
// whose planes are not whole 32-bit floats is dropped before anything is measured, sent, counted
// or stamped (and said so on standard error).
void route_audio_buffer(SharedAccumulator& accumulator, const AudioSender& encoder,
                        const std::optional<AudioSender>& transcription,
                        const BlockObserver* silence, AudioLevel* level,
                        system_audio_source::SampleBuffer buffer, std::string_view label);

// The handler of the system audio ("sys"); holds the system channel's only sender.
class SystemAudioSink final : public system_audio_source::StreamOutput {
 public:
  SystemAudioSink(AudioSender encoder, std::optional<AudioSender> transcription,
                  std::shared_ptr<SharedAccumulator> accumulator, BlockObserver silence,
                  std::shared_ptr<AudioLevel> level);
  void did_output(system_audio_source::SampleBuffer buffer,
                  system_audio_source::OutputType type) override;

 private:
  AudioSender encoder_;
  std::optional<AudioSender> transcription_;
  std::shared_ptr<SharedAccumulator> accumulator_;
  BlockObserver silence_;
  std::shared_ptr<AudioLevel> level_;
};

// The system-audio stream of one capture. `service` must outlive it.
class SystemAudioStream {
 public:
  static util::Result<SystemAudioStream> prepare(system_audio_source::Service& service);

  SystemAudioStream(SystemAudioStream&&) noexcept = default;
  SystemAudioStream& operator=(SystemAudioStream&&) noexcept = default;
  ~SystemAudioStream() { release(); }

  // Creates the stream, adds the system audio's handler and starts it.
  util::Result<void> start(std::unique_ptr<SystemAudioSink> system);
  util::Result<void> stop();
  // Releases the stream with its handler and everything it holds.
  void release() { stream_.reset(); }

  const system_audio_source::SoundOutput& sound_output() const { return filter_.sound_output; }
  static system_audio_source::StreamConfiguration configuration();

 private:
  SystemAudioStream(system_audio_source::Service& service,
                    system_audio_source::ContentFilter filter)
      : service_(&service), filter_(std::move(filter)) {}
  system_audio_source::Service* service_;
  system_audio_source::ContentFilter filter_;
  std::unique_ptr<system_audio_source::Stream> stream_;
};

}  // namespace murlowen::capture::system_audio
