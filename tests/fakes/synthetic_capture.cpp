/*
 * Stands in for the platform's audio capture: the service makes streams, and a stream's thread
 * asks the generator in the options for numbered buffers and passes them to its audio outputs. A
 * stream refers to the options inside its service, so the service must outlive it, while the
 * delivered count is shared and adds up across streams. Outputs have to be added before start(),
 * because the delivery thread walks their list without a lock.
 */
#include "fakes/synthetic_capture.hpp"

#include <cstring>
#include <utility>
#include <vector>

namespace murlowen::testing {
namespace sc = capture::system_audio_source;

namespace {

class SyntheticStream final : public sc::Stream {
 public:
  SyntheticStream(const SyntheticCaptureOptions& options,
                  std::shared_ptr<std::atomic<std::uint64_t>> delivered)
      : options_(options), delivered_(std::move(delivered)) {}

  // The thread is joined before the outputs are destroyed, since deliver() calls into them.
  ~SyntheticStream() override {
    halt();
    outputs_.clear();
  }

  util::Result<void> add_output(std::unique_ptr<sc::StreamOutput> output,
                                sc::OutputType type) override {
    outputs_.emplace_back(type, std::move(output));
    return {};
  }

  util::Result<void> start() override {
    if (options_.start_error) return util::make_error(*options_.start_error);
    thread_ = std::thread([this] { deliver(); });
    return {};
  }

  util::Result<void> stop() override {
    // A stop that fails on request leaves the thread delivering; the destructor still halts it.
    if (options_.stop_error) return util::make_error(*options_.stop_error);
    halt();
    return {};
  }

 private:
  // Can be called repeatedly, and on a stream that never started: the thread is joined just when
  // there is one to join.
  void halt() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  void deliver() {
    if (!options_.next) return;
    auto due = std::chrono::steady_clock::now();
    for (std::uint64_t index = 0; !stop_.load(); ++index) {
      auto buffer = options_.next(index);
      if (!buffer) return;
      if (options_.pace.count() > 0) {
        // The due time moves on by the pace, not from the current time, so delays do not add up.
        // At a pace of 10 ms, buffers are due 10, 20 and 30 ms after the start, and a late one is
        // followed sooner by the next.
        due += options_.pace;
        while (!stop_.load() && std::chrono::steady_clock::now() < due) {
          // Sleeping at most 5 ms at a time lets a stop be noticed soon even when the pace is
          // long.
          std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
              due - std::chrono::steady_clock::now(), std::chrono::milliseconds(5)));
        }
        if (stop_.load()) return;
      }
      for (auto& [type, output] : outputs_) {
        if (type == sc::OutputType::Audio) output->did_output(*buffer, type);
      }
      // Counted once per buffer after the audio outputs have returned, however many there are,
      // even none.
      delivered_->fetch_add(1);
    }
  }

  const SyntheticCaptureOptions& options_;
  std::shared_ptr<std::atomic<std::uint64_t>> delivered_;
  std::vector<std::pair<sc::OutputType, std::unique_ptr<sc::StreamOutput>>> outputs_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::function<std::optional<sc::SampleBuffer>(std::uint64_t)> planar_tone(
    std::uint64_t buffers, std::size_t frames,
    std::function<float(std::uint64_t, unsigned)> sample) {
  return [buffers, frames,
          sample = std::move(sample)](std::uint64_t index) -> std::optional<sc::SampleBuffer> {
    if (index >= buffers) return std::nullopt;
    sc::SampleBuffer buffer;
    // Frames are numbered through the whole stream, so a tone continues across buffers: with 480
    // frames each, buffer 2 starts at frame 960 and carries 960 as its time on the 48000 clock.
    const auto first = index * frames;
    buffer.presentation_time = {static_cast<std::int64_t>(first), 48000, true};
    std::vector<std::vector<std::byte>> planes(2, std::vector<std::byte>(frames * sizeof(float)));
    for (unsigned c = 0; c < 2; ++c) {
      for (std::size_t f = 0; f < frames; ++f) {
        const float v = sample(first + f, c);
        std::memcpy(planes[c].data() + f * sizeof(float), &v, sizeof v);
      }
    }
    buffer.audio_buffer_list = std::move(planes);
    return buffer;
  };
}

util::Result<sc::ShareableContent> SyntheticCaptureService::shareable_content() {
  if (options_.content_error) return util::make_error(*options_.content_error);
  sc::ShareableContent content;
  if (!options_.no_sound_output) {
    content.sound_outputs.push_back({"synthetic.monitor", "Synthetic output"});
    content.sound_outputs.push_back({"second.monitor", "Second output"});
  }
  return content;
}

std::unique_ptr<sc::Stream> SyntheticCaptureService::create_stream(
    const sc::ContentFilter& filter, const sc::StreamConfiguration& configuration) {
  {
    std::lock_guard lock(mutex_);
    filter_ = filter;
    configuration_ = configuration;
  }
  return std::make_unique<SyntheticStream>(options_, delivered_);
}

std::optional<sc::ContentFilter> SyntheticCaptureService::last_filter() const {
  std::lock_guard lock(mutex_);
  return filter_;
}

std::optional<sc::StreamConfiguration> SyntheticCaptureService::last_configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

}  // namespace murlowen::testing
