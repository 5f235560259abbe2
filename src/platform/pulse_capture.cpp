#include "platform/pulse_capture.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pulse_buffers.hpp"
#include "platform/pulse_loop.hpp"
#include "platform/pulse_probe.hpp"
#include "util/log.hpp"

namespace murlowen::platform {
namespace {

namespace sc = capture::system_audio_source;
using pulse::LoopLock;
using namespace std::chrono_literals;

constexpr auto kServerTimeout = 5s;
constexpr std::uint32_t kFragmentMillis = 20;
// Between attempts to reach the server again or to record the default output.
constexpr std::chrono::milliseconds kFirstBackoff = 100ms;
constexpr std::chrono::milliseconds kMaxBackoff = 2s;

// The record stream of system audio. It follows the default output: when the user picks another
// output (or the one in use goes away) it moves to the new default's monitor, and when the audio
// server goes away it reconnects with back-off. Everything below the public interface runs with
// the main loop's lock held (callbacks run on the loop's thread, which holds it).
class PulseStream final : public sc::Stream {
 public:
  PulseStream(sc::ContentFilter filter, sc::StreamConfiguration configuration)
      : filter_(std::move(filter)), configuration_(configuration) {}

  ~PulseStream() override {
    if (loop_.running()) {
      loop_.stop();  // no callback runs after this
      loop_.cancel(retry_);
      drop_stream();
      drop_context();
    }
    outputs_.clear();
  }

  util::Result<void> add_output(std::unique_ptr<sc::StreamOutput> output,
                                sc::OutputType type) override {
    if (started_) return util::make_error("outputs cannot be added to a running stream");
    outputs_.emplace_back(type, std::move(output));
    return {};
  }

  util::Result<void> start() override {
    if (started_ || loop_.running()) return util::make_error("the stream was already started");
    if (configuration_.channel_count == 0 || configuration_.channel_count > PA_CHANNELS_MAX) {
      return util::make_error("unsupported channel count");
    }
    spec_.format = PA_SAMPLE_FLOAT32NE;
    spec_.rate = configuration_.sample_rate;
    spec_.channels = static_cast<std::uint8_t>(configuration_.channel_count);
    if (pa_sample_spec_valid(&spec_) == 0) return util::make_error("unsupported sample format");
    fragment_bytes_ = pa_usec_to_bytes(kFragmentMillis * PA_USEC_PER_MSEC, &spec_);
    gathered_.reserve(2 * fragment_bytes_);
    assembler_.emplace(configuration_.sample_rate, configuration_.channel_count,
                       [this](sc::SampleBuffer buffer) { deliver(buffer); });
    if (auto running = loop_.start(); !running) return running;

    LoopLock lock(loop_);
    pulse::LimitedWait waits(loop_, kServerTimeout);
    if (auto connected = connect_context(); !connected) return connected;
    while (true) {
      const auto state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state))
        return util::make_error(pa_strerror(pa_context_errno(context_)));
      if (!waits.wait()) return util::make_error("the audio server did not answer in time");
    }
    if (auto opened = open_stream(filter_.sound_output.id); !opened) return opened;
    delivering_ = true;
    if (auto ready = wait_for_stream(waits); !ready) {
      delivering_ = false;
      return ready;
    }
    started_ = true;
    context_ready_ = true;
    following_ = true;
    subscribe();
    return {};
  }

  util::Result<void> stop() override {
    if (!loop_.running() || !started_) return util::make_error("the stream is not running");
    LoopLock lock(loop_);
    flush();
    delivering_ = false;  // no handler is called from here on
    following_ = false;
    loop_.cancel(retry_);
    // A stream that already ended (its output or the server went away) has nothing to stop.
    if (stream_ == nullptr) return {};
    const auto state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) return {};
    if (pa_stream_disconnect(stream_) < 0) {
      return util::make_error(pa_strerror(pa_context_errno(context_)));
    }
    pulse::LimitedWait waits(loop_, kServerTimeout);
    while (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      if (!waits.wait())
        return util::make_error("the audio server did not stop the stream in time");
    }
    return {};
  }

 private:
  util::Result<void> wait_for_stream(pulse::LimitedWait& waits) {
    while (true) {
      const auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state))
        return util::make_error(pa_strerror(pa_context_errno(context_)));
      if (!waits.wait())
        return util::make_error("the audio server did not start the stream in time");
    }
  }

  static void log(const std::string& text) { util::log_err("[sys] " + text); }

  std::string context_error() const {
    return context_ != nullptr ? pa_strerror(pa_context_errno(context_)) : "no audio server";
  }

  util::Result<void> connect_context() {
    context_ = pa_context_new(loop_.api(), "Murlowen");
    if (context_ == nullptr) return util::make_error("cannot create an audio server context");
    pa_context_set_state_callback(context_, &PulseStream::on_context_state, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      auto error = util::make_error(context_error());
      drop_context();
      return error;
    }
    return {};
  }

  void drop_context() {
    if (context_ == nullptr) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  // Server events tell us when the default output changes.
  void subscribe() {
    pa_context_set_subscribe_callback(context_, &PulseStream::on_event, this);
    if (pa_operation* op =
            pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
      pa_operation_unref(op);
    }
  }

  util::Result<void> open_stream(const std::string& source) {
    stream_ = pa_stream_new(context_, "system audio", &spec_, nullptr);
    if (stream_ == nullptr) return util::make_error(context_error());
    source_ = source;
    pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    constexpr auto kServerChooses = static_cast<std::uint32_t>(-1);
    const pa_buffer_attr attr{kServerChooses, kServerChooses, kServerChooses, kServerChooses,
                              static_cast<std::uint32_t>(fragment_bytes_)};
    // Never moved by the server: when the output goes away it would move us to the default
    // source, which may be the microphone. Following the default output is our own doing.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      auto error = util::make_error(context_error());
      drop_stream();
      return error;
    }
    return {};
  }

  void drop_stream() {
    if (stream_ == nullptr) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // Asks which output is the default now; the answer may move the stream (on_sink_info).
  void resolve_default() {
    if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
    if (pa_operation* op = pa_context_get_server_info(context_, &PulseStream::on_server_info, this))
      pa_operation_unref(op);
  }

  void move_to(const std::string& monitor) {
    if (stream_ != nullptr && monitor == source_ &&
        PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      return;
    }
    log("recording the default output: " + monitor);
    drop_stream();
    flush();  // what the old stream gave was heard
    assembler_->restart();
    if (auto opened = open_stream(monitor); !opened) {
      log("cannot record " + monitor + ": " + opened.error().message());
      schedule_retry();
    }
  }

  // Tries again after the back-off: reconnects to the server, or looks up the default output.
  void schedule_retry() {
    if (!following_ || retry_ != nullptr) return;
    const auto delay = backoff_;
    backoff_ = std::min(backoff_ * 2, kMaxBackoff);
    retry_ = loop_.after(delay, &PulseStream::on_retry, this);
  }

  static void on_retry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    api->time_free(event);
    self->retry_ = nullptr;
    if (!self->following_) return;
    if (self->context_ == nullptr) {
      if (auto connected = self->connect_context(); !connected) self->schedule_retry();
      return;  // on_context_state goes on from READY
    }
    self->resolve_default();
  }

  static void on_context_state(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    self->loop_.signal();  // a start waiting for the connection sees it
    if (context != self->context_ || !self->following_) return;
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
      log("audio server connected again");
      self->context_ready_ = true;
      self->subscribe();
      self->resolve_default();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      log((self->context_ready_ ? "audio server connection lost ("
                                : "audio server not there yet (") +
          self->context_error() + "); trying again in " + std::to_string(self->backoff_.count()) +
          " ms");
      self->context_ready_ = false;
      self->drop_stream();
      self->drop_context();
      self->schedule_retry();
    }
  }

  static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t,
                       void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER &&
        self->following_) {
      self->resolve_default();
    }
  }

  static void on_server_info(pa_context* context, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    if (context != self->context_ || !self->following_ || info == nullptr) return;
    if (info->default_sink_name == nullptr || *info->default_sink_name == '\0') {
      if (self->stream_ == nullptr) self->schedule_retry();  // no output yet: look again later
      return;
    }
    if (pa_operation* op = pa_context_get_sink_info_by_name(context, info->default_sink_name,
                                                            &PulseStream::on_sink_info, userdata)) {
      pa_operation_unref(op);
    }
  }

  static void on_sink_info(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    if (context != self->context_ || !self->following_) return;
    if (eol < 0 && self->stream_ == nullptr) self->schedule_retry();  // gone meanwhile
    if (eol != 0 || info == nullptr || info->monitor_source_name == nullptr) return;
    self->move_to(info->monitor_source_name);
  }

  static void on_stream_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    self->loop_.signal();  // a start or stop waiting for the stream sees it
    if (stream != self->stream_) return;
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
      self->backoff_ = kFirstBackoff;
    } else if (state == PA_STREAM_FAILED && self->following_) {
      log("system audio stream ended (" + self->context_error() + ")");
      self->drop_stream();
      // A lost server is the context's to handle; a lost output means another default.
      if (self->context_ != nullptr && pa_context_get_state(self->context_) == PA_CONTEXT_READY) {
        self->schedule_retry();
      }
    }
  }

  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseStream*>(userdata);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      if (data == nullptr) {
        self->flush();
        self->assembler_->skip(bytes);
      } else if (self->delivering_) {
        self->gather(static_cast<const std::byte*>(data), bytes);
      }
      pa_stream_drop(stream);
    }
  }

  // The server sends as often as its busiest client asks (every few milliseconds while another
  // program plays or records at low latency): shorter fragments are gathered into one of at least
  // kFragmentMillis, so the handlers get steady blocks; a long enough one goes on in place.
  void gather(const std::byte* data, std::size_t bytes) {
    if (gathered_.empty() && bytes >= fragment_bytes_) return assembler_->add(data, bytes);
    gathered_.insert(gathered_.end(), data, data + bytes);
    if (gathered_.size() >= fragment_bytes_) flush();
  }

  void flush() {
    if (gathered_.empty()) return;
    assembler_->add(gathered_.data(), gathered_.size());
    gathered_.clear();
  }

  // The buffer views the server's memory: every audio handler reads it in turn.
  void deliver(const sc::SampleBuffer& buffer) {
    for (auto& [type, output] : outputs_) {
      if (type == sc::OutputType::Audio) output->did_output(buffer, type);
    }
  }

  sc::ContentFilter filter_;
  sc::StreamConfiguration configuration_;
  std::vector<std::pair<sc::OutputType, std::unique_ptr<sc::StreamOutput>>> outputs_;
  pa_sample_spec spec_{};
  std::optional<pulse::BufferAssembler> assembler_;
  std::size_t fragment_bytes_ = 0;
  std::vector<std::byte> gathered_;  // fragments shorter than fragment_bytes_ (reused)
  pulse::Loop loop_;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::string source_;  // the monitor stream_ records
  pa_time_event* retry_ = nullptr;
  std::chrono::milliseconds backoff_ = kFirstBackoff;
  bool started_ = false;
  bool context_ready_ = false;  // the current connection got through (not a failed attempt)
  bool delivering_ = false;     // handlers are called
  bool following_ = false;      // moves and reconnects are made
};

class PulseCaptureService final : public sc::Service {
 public:
  util::Result<sc::ShareableContent> shareable_content() override {
    const auto facts = pulse::probe_server(kServerTimeout);
    if (facts.failure) return util::make_error(*facts.failure);
    sc::ShareableContent content;
    if (facts.default_sink && !facts.default_sink->monitor_source.empty()) {
      content.sound_outputs.push_back(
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

std::unique_ptr<capture::system_audio_source::Service> make_pulse_capture_service() {
  return std::make_unique<PulseCaptureService>();
}

}  // namespace murlowen::platform
