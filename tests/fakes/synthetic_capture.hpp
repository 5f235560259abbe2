#pragma once
// A capture service that makes its sample buffers up: for tests of everything above the platform
// layer (routing, the capture pipeline) without an audio server. Buffers come from a generator on
// the stream's own delivery thread, paced like a real stream or as fast as possible; failures of
// each step can be asked for.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "capture/system_audio_source.hpp"

namespace murlowen::testing {

struct SyntheticCaptureOptions {
  std::optional<std::string> content_error;  // shareable_content fails with this
  bool no_sound_output = false;              // the content lists no sound output
  std::optional<std::string> start_error;
  std::optional<std::string> stop_error;
  // Buffer number `index` (from 0), or nothing when the stream has no more to give.
  std::function<std::optional<capture::system_audio_source::SampleBuffer>(std::uint64_t index)>
      next;
  // Time between buffers; zero delivers at full speed.
  std::chrono::microseconds pace{0};
};

// Planar stereo float buffers of `frames` frames with the sample clock as presentation time;
// `sample(frame, channel)` gives each value.
std::function<std::optional<capture::system_audio_source::SampleBuffer>(std::uint64_t)> planar_tone(
    std::uint64_t buffers, std::size_t frames,
    std::function<float(std::uint64_t, unsigned)> sample);

class SyntheticCaptureService final : public capture::system_audio_source::Service {
 public:
  explicit SyntheticCaptureService(SyntheticCaptureOptions options)
      : options_(std::move(options)) {}

  util::Result<capture::system_audio_source::ShareableContent> shareable_content() override;
  std::unique_ptr<capture::system_audio_source::Stream> create_stream(
      const capture::system_audio_source::ContentFilter& filter,
      const capture::system_audio_source::StreamConfiguration& configuration) override;

  // What the last stream was made with.
  std::optional<capture::system_audio_source::ContentFilter> last_filter() const;
  std::optional<capture::system_audio_source::StreamConfiguration> last_configuration() const;
  // Buffers handed to the handlers so far.
  std::uint64_t delivered() const { return delivered_->load(); }

 private:
  SyntheticCaptureOptions options_;
  mutable std::mutex mutex_;
  std::optional<capture::system_audio_source::ContentFilter> filter_;
  std::optional<capture::system_audio_source::StreamConfiguration> configuration_;
  std::shared_ptr<std::atomic<std::uint64_t>> delivered_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace murlowen::testing
