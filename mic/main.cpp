// murlowen-mic: streams the default microphone as raw 48 kHz mono float32 little-endian samples
// on standard output until it is killed. Diagnostics go to standard error; the exit code says why
// it stopped early:
//   0  SIGTERM or SIGINT
//   1  the output format cannot be built
//   2  no usable input: no audio server, a refused connection or no default source
//   3  the server cannot convert the input to the output format
//   4  the record stream cannot be started (or the server went away while recording)
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "input_probe.hpp"
#include "rate_text.hpp"

namespace {

constexpr double kTargetRate = 48000.0;
// One chunk per write: 1,024 frames, about 21 ms, which also sets the server's fragment size so
// samples arrive promptly instead of in large lumps.
constexpr std::size_t kChunkBytes = 1024 * sizeof(float);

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
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, "murlowen-mic", PA_STREAM_RECORD, nullptr,
                                    "microphone", &target, nullptr, &attr, &error);
  if (stream == nullptr) {
    if (error == PA_ERR_NOTSUPPORTED || error == PA_ERR_INVALID) {
      diagnose("[murlowen-mic] AVAudioConverter init failed\n");
      return 3;
    }
    diagnose(std::string("[murlowen-mic] start failed: ") + pa_strerror(error) + "\n");
    return 4;
  }
  diagnose("[murlowen-mic] engine started\n");

  unsigned char chunk[kChunkBytes];
  while (true) {
    if (pa_simple_read(stream, chunk, sizeof chunk, &error) < 0) {
      // The server is gone: no more audio can come, so end instead of spinning.
      diagnose(std::string("[murlowen-mic] capture stopped: ") + pa_strerror(error) + "\n");
      pa_simple_free(stream);
      return 4;
    }
    if (!write_all(chunk, sizeof chunk)) {
      pa_simple_free(stream);
      return 0;
    }
  }
}
