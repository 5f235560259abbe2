#include "platform/pulse_capture.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/pulse_probe.hpp"

namespace murlowen::platform {
namespace {

namespace sc = capture::screen_capture;
using namespace std::chrono_literals;

constexpr auto kServerTimeout = 5s;
constexpr std::uint32_t kFragmentMillis = 20;

// Holds the main loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

class PulseStream final : public sc::Stream {
 public:
  PulseStream(sc::ContentFilter filter, sc::StreamConfiguration configuration)
      : filter_(std::move(filter)), configuration_(configuration) {}

  ~PulseStream() override {
    if (loop_ != nullptr) {
      // Stops the loop thread: no callback runs after this.
      pa_threaded_mainloop_stop(loop_);
      if (stream_ != nullptr) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
      if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
      }
      pa_threaded_mainloop_free(loop_);
    }
    outputs_.clear();
  }

  util::Result<void> add_output(std::unique_ptr<sc::StreamOutput> output,
                                sc::OutputType type) override {
    if (running_) return util::make_error("outputs cannot be added to a running stream");
    outputs_.emplace_back(type, std::move(output));
    return {};
  }

  util::Result<void> start() override {
    if (running_ || loop_ != nullptr) return util::make_error("the stream was already started");
    if (configuration_.channel_count == 0 || configuration_.channel_count > PA_CHANNELS_MAX) {
      return util::make_error("unsupported channel count");
    }
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return util::make_error("cannot create an audio main loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Murlowen");
    if (context_ == nullptr) return util::make_error("cannot create an audio server context");
    pa_context_set_state_callback(context_, &PulseStream::on_context_state, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return util::make_error(pa_strerror(pa_context_errno(context_)));
    }
    if (pa_threaded_mainloop_start(loop_) < 0) {
      return util::make_error("cannot start the audio main loop");
    }

    const auto deadline = std::chrono::steady_clock::now() + kServerTimeout;
    {
      LoopLock lock(loop_);
      while (true) {
        const auto state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state))
          return util::make_error(pa_strerror(pa_context_errno(context_)));
        if (!wait_locked(deadline))
          return util::make_error("the audio server did not answer in time");
      }

      pa_sample_spec spec{};
      spec.format = PA_SAMPLE_FLOAT32NE;
      spec.rate = configuration_.sample_rate;
      spec.channels = static_cast<std::uint8_t>(configuration_.channel_count);
      if (pa_sample_spec_valid(&spec) == 0) return util::make_error("unsupported sample format");
      frame_bytes_ = pa_frame_size(&spec);
      stream_ = pa_stream_new(context_, "system audio", &spec, nullptr);
      if (stream_ == nullptr) return util::make_error(pa_strerror(pa_context_errno(context_)));
      pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
      pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);

      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(-1);
      attr.prebuf = static_cast<std::uint32_t>(-1);
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize =
          static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMillis * PA_USEC_PER_MSEC, &spec));
      // Never moved elsewhere: if the output goes away the stream ends instead of quietly
      // recording some other source, such as the microphone.
      const auto flags =
          static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
      if (pa_stream_connect_record(stream_, filter_.display.id.c_str(), &attr, flags) < 0) {
        return util::make_error(pa_strerror(pa_context_errno(context_)));
      }
      running_ = true;
      while (true) {
        const auto state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state)) {
          running_ = false;
          return util::make_error(pa_strerror(pa_context_errno(context_)));
        }
        if (!wait_locked(deadline)) {
          running_ = false;
          return util::make_error("the audio server did not start the stream in time");
        }
      }
    }
    return {};
  }

  util::Result<void> stop() override {
    if (loop_ == nullptr || stream_ == nullptr)
      return util::make_error("the stream is not running");
    LoopLock lock(loop_);
    running_ = false;  // no handler is called from here on
    const auto state = pa_stream_get_state(stream_);
    // A stream that already ended (its output went away) has nothing left to stop.
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) return {};
    if (pa_stream_disconnect(stream_) < 0) {
      return util::make_error(pa_strerror(pa_context_errno(context_)));
    }
    const auto deadline = std::chrono::steady_clock::now() + kServerTimeout;
    while (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      if (!wait_locked(deadline))
        return util::make_error("the audio server did not stop the stream in time");
    }
    return {};
  }

 private:
  // Waits for a state change signalled by a callback, at most until `deadline`. The loop's own
  // wait has no time limit, so the lock is dropped for short naps instead.
  bool wait_locked(std::chrono::steady_clock::time_point deadline) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pa_threaded_mainloop_unlock(loop_);
    std::this_thread::sleep_for(5ms);
    pa_threaded_mainloop_lock(loop_);
    return true;
  }

  static void on_context_state(pa_context*, void*) {}

  static void on_stream_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) self->was_ready_ = true;
    if (state == PA_STREAM_FAILED && self->running_ && self->was_ready_) {
      const std::string line = "[sys] system audio stream ended: " +
                               std::string(pa_strerror(pa_context_errno(self->context_))) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
  }

  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      if (data == nullptr) {
        // A hole: time passes without samples.
        self->position_ += bytes / self->frame_bytes_;
      } else if (self->running_) {
        self->deliver(static_cast<const std::byte*>(data), bytes);
      }
      pa_stream_drop(stream);
    }
  }

  void deliver(const std::byte* data, std::size_t bytes) {
    pending_.insert(pending_.end(), data, data + bytes);
    const std::size_t frames = pending_.size() / frame_bytes_;
    if (frames == 0) return;
    if (!clock_started_) {
      // The sample clock starts on the monotonic clock, at the first sample of this fragment.
      clock_started_ = true;
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
      const auto frames_now = static_cast<std::int64_t>(static_cast<long double>(ns) *
                                                        configuration_.sample_rate / 1e9L);
      origin_ = frames_now - static_cast<std::int64_t>(frames);
    }
    const std::size_t channels = configuration_.channel_count;
    sc::SampleBuffer buffer;
    buffer.presentation_time = {origin_ + static_cast<std::int64_t>(position_),
                                static_cast<std::int32_t>(configuration_.sample_rate), true};
    std::vector<std::vector<std::byte>> planes(channels,
                                               std::vector<std::byte>(frames * sizeof(float)));
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < channels; ++c) {
        std::memcpy(planes[c].data() + f * sizeof(float),
                    pending_.data() + (f * channels + c) * sizeof(float), sizeof(float));
      }
    }
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(frames * frame_bytes_));
    position_ += frames;
    buffer.audio_buffer_list = std::move(planes);

    // One owner per buffer: the first audio handler gets it, any further one a copy.
    sc::StreamOutput* first = nullptr;
    for (auto& [type, output] : outputs_) {
      if (type != sc::OutputType::Audio) continue;
      if (first == nullptr) {
        first = output.get();
        continue;
      }
      output->did_output(buffer, type);
    }
    if (first != nullptr) first->did_output(std::move(buffer), sc::OutputType::Audio);
  }

  sc::ContentFilter filter_;
  sc::StreamConfiguration configuration_;
  std::vector<std::pair<sc::OutputType, std::unique_ptr<sc::StreamOutput>>> outputs_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::size_t frame_bytes_ = 0;
  bool running_ = false;  // written and read under the loop's lock
  bool was_ready_ = false;
  bool clock_started_ = false;
  std::int64_t origin_ = 0;
  std::uint64_t position_ = 0;      // frames since the first fragment, holes included
  std::vector<std::byte> pending_;  // bytes of an incomplete frame
};

class PulseCaptureService final : public sc::Service {
 public:
  util::Result<sc::ShareableContent> shareable_content() override {
    const auto facts = pulse::probe_server(kServerTimeout);
    if (facts.failure) return util::make_error(*facts.failure);
    sc::ShareableContent content;
    if (facts.default_sink && !facts.default_sink->monitor_source.empty()) {
      content.displays.push_back(
          {facts.default_sink->monitor_source, facts.default_sink->description});
    }
    return content;
  }

  std::unique_ptr<sc::Stream> create_stream(const sc::ContentFilter& filter,
                                            const sc::StreamConfiguration& configuration) override {
    return std::make_unique<PulseStream>(filter, configuration);
  }
};

}  // namespace

std::unique_ptr<capture::screen_capture::Service> make_pulse_capture_service() {
  return std::make_unique<PulseCaptureService>();
}

}  // namespace murlowen::platform
