// murlowen-mic: streams the default microphone as raw 48 kHz mono float32 little-endian samples
// on standard output until it is killed. Diagnostics go to standard error; the exit code says why
// it stopped early:
//   0  SIGTERM or SIGINT
//   1  the output format cannot be built
//   2  no usable input: no audio server, a refused connection or no default source
//   3  the server cannot convert the input to the output format
//   4  the record stream cannot be started (or the server went away while recording)
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "input_probe.hpp"
#include "rate_text.hpp"

namespace {

constexpr double kTargetRate = 48000.0;
// The server's fragment size: 1,024 frames, about 21 ms, so samples arrive promptly instead of in
// large lumps. What arrived in that time goes out in one write.
constexpr std::size_t kChunkFrames = 1024;
constexpr std::size_t kChunkBytes = kChunkFrames * sizeof(float);
constexpr long kChunkNanos = static_cast<long>(kChunkFrames * 1'000'000'000 / 48000);

// Each diagnostic is one write so lines from here never interleave with others in the log.
void diagnose(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void on_terminate_signal(int) {
  ::_exit(0);
}
void on_interrupt_signal(int signal) {
  on_terminate_signal(signal);
}

void install_exit_handlers() {
  struct sigaction term {};
  term.sa_handler = on_terminate_signal;
  sigemptyset(&term.sa_mask);
  ::sigaction(SIGTERM, &term, nullptr);
  struct sigaction intr {};
  intr.sa_handler = on_interrupt_signal;
  sigemptyset(&intr.sa_mask);
  ::sigaction(SIGINT, &intr, nullptr);
}

// Returns false when the reader of standard output has gone.
bool write_all(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The record stream on one single-threaded main loop, without a second thread: the fragments
// that arrived during one chunk's time are gathered in one reused buffer and written at once.
class Recorder {
 public:
  Recorder() : loop_(pa_mainloop_new()) {}
  ~Recorder() {
    if (stream_ != nullptr) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Connects to the default server and starts recording the default source; on failure returns
  // the server's error code.
  int open(const pa_sample_spec& spec, const pa_buffer_attr& attr) {
    if (loop_ == nullptr) return PA_ERR_INTERNAL;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "murlowen-mic");
    if (context_ == nullptr) return PA_ERR_INTERNAL;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return error();
    while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return error();
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) return PA_ERR_INTERNAL;
    }
    stream_ = pa_stream_new(context_, "microphone", &spec, nullptr);
    if (stream_ == nullptr) return error();
    if (pa_stream_connect_record(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      return error();
    }
    while (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return error();
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) return PA_ERR_INTERNAL;
    }
    return PA_OK;
  }

  // Streams until the reader goes (0) or the server does (4). The server sends as often as its
  // busiest client asks (every few milliseconds while a call records the microphone too), so the
  // loop wakes once per chunk's time instead and writes what arrived meanwhile in one write.
  int run() {
    pa_stream_set_read_callback(stream_, &Recorder::on_read, this);
    pa_stream_set_state_callback(stream_, &Recorder::on_state, this);
    pa_context_set_state_callback(context_, &Recorder::on_context_state, this);
    pending_.reserve(4 * kChunkBytes);
    const timespec chunk_time{0, kChunkNanos};
    while (true) {
      int code = 0;
      int dispatched = 0;
      while ((dispatched = pa_mainloop_iterate(loop_, 0, &code)) > 0) {
      }
      if (dispatched < 0) return dispatched == -2 ? code : stopped();
      if (!pending_.empty()) {
        if (!write_all(pending_.data(), pending_.size())) return 0;
        pending_.clear();
      }
      ::nanosleep(&chunk_time, nullptr);
    }
  }

 private:
  int error() const { return pa_context_errno(context_); }

  // The server is gone: no more audio can come, so end instead of spinning.
  int stopped() const {
    const bool failed = pa_context_get_state(context_) == PA_CONTEXT_FAILED ||
                        pa_stream_get_state(stream_) == PA_STREAM_FAILED;
    diagnose(std::string("[murlowen-mic] capture stopped: ") +
             pa_strerror(failed ? error() : PA_ERR_BADSTATE) + "\n");
    return 4;
  }

  void check_alive() {
    if (ended_) return;
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) ||
        !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      ended_ = true;  // said once, whether the stream or the connection noticed first
      pa_mainloop_quit(loop_, stopped());
    }
  }

  static void on_state(pa_stream*, void* userdata) {
    static_cast<Recorder*>(userdata)->check_alive();
  }
  static void on_context_state(pa_context*, void* userdata) {
    static_cast<Recorder*>(userdata)->check_alive();
  }

  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<Recorder*>(userdata);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      // A hole in the stream (data == nullptr) is skipped: nothing was recorded there.
      if (data != nullptr) {
        const auto* first = static_cast<const unsigned char*>(data);
        self->pending_.insert(self->pending_.end(), first, first + bytes);
      }
      pa_stream_drop(stream);
    }
  }

  pa_mainloop* loop_;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::vector<unsigned char> pending_;  // samples read since the last write (reused)
  bool ended_ = false;
};

}  // namespace

int main() {
  // A stop may come at any moment, even while the server is still being asked.
  install_exit_handlers();
  // A parent that ignores SIGPIPE passes that on; a vanished reader must still end us.
  ::signal(SIGPIPE, SIG_DFL);

  pa_sample_spec target{};
  target.format = PA_SAMPLE_FLOAT32LE;
  target.rate = static_cast<std::uint32_t>(kTargetRate);
  target.channels = 1;
  if (pa_sample_spec_valid(&target) == 0) {
    diagnose("[murlowen-mic] failed to build target format\n");
    return 1;
  }

  const murlowen::mic::InputFormat input =
      murlowen::mic::probe_default_input(std::chrono::seconds(5));
  diagnose("[murlowen-mic] input rate=" + murlowen::mic::rate_text(input.rate) +
           " ch=" + std::to_string(input.channels) + "\n");
  if (input.no_server) {
    diagnose("[murlowen-mic] no audio server answered (" + *input.no_server +
             "): start PulseAudio or PipeWire's PulseAudio service\n");
    return 2;
  }
  if (!(input.rate > 0.0)) {
    diagnose("[murlowen-mic] input format invalid (rate=0) — mic likely not granted\n");
    return 2;
  }

  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(kChunkBytes);
  Recorder recorder;
  if (const int error = recorder.open(target, attr); error != PA_OK) {
    if (error == PA_ERR_NOTSUPPORTED || error == PA_ERR_INVALID) {
      diagnose("[murlowen-mic] sample converter init failed\n");
      return 3;
    }
    diagnose(std::string("[murlowen-mic] start failed: ") + pa_strerror(error) + "\n");
    return 4;
  }
  diagnose("[murlowen-mic] engine started\n");
  return recorder.run();
}
