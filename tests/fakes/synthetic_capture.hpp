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

#include "capture/screen_capture.hpp"

namespace murlowen::testing {

struct SyntheticCaptureOptions {
  std::optional<std::string> content_error;  // shareable_content fails with this
  bool no_display = false;                   // the content lists no display
  std::optional<std::string> start_error;
  std::optional<std::string> stop_error;
  // Buffer number `index` (from 0), or nothing when the stream has no more to give.
  std::function<std::optional<capture::screen_capture::SampleBuffer>(std::uint64_t index)> next;
  // Time between buffers; zero delivers at full speed.
  std::chrono::microseconds pace{0};
};

// Planar stereo float buffers of `frames` frames with the sample clock as presentation time;
// `sample(frame, channel)` gives each value.
std::function<std::optional<capture::screen_capture::SampleBuffer>(std::uint64_t)> planar_tone(
    std::uint64_t buffers, std::size_t frames,
    std::function<float(std::uint64_t, unsigned)> sample);

class SyntheticCaptureService final : public capture::screen_capture::Service {
 public:
  explicit SyntheticCaptureService(SyntheticCaptureOptions options)
      : options_(std::move(options)) {}

  util::Result<capture::screen_capture::ShareableContent> shareable_content() override;
  std::unique_ptr<capture::screen_capture::Stream> create_stream(
      const capture::screen_capture::ContentFilter& filter,
      const capture::screen_capture::StreamConfiguration& configuration) override;

  // What the last stream was made with.
  std::optional<capture::screen_capture::ContentFilter> last_filter() const;
  std::optional<capture::screen_capture::StreamConfiguration> last_configuration() const;
  // Buffers handed to the handlers so far.
  std::uint64_t delivered() const { return delivered_->load(); }

 private:
  SyntheticCaptureOptions options_;
  mutable std::mutex mutex_;
  std::optional<capture::screen_capture::ContentFilter> filter_;
  std::optional<capture::screen_capture::StreamConfiguration> configuration_;
  std::shared_ptr<std::atomic<std::uint64_t>> delivered_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace murlowen::testing
