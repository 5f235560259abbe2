/*
 * Runs a PipeWire or PulseAudio daemon of its own for tests, and makes and measures sound for
 * them. PrivateAudioServer keeps the daemon's socket, home and logs under one directory, waits
 * until a client can record, and points PULSE_SERVER at the socket while it lives. TonePlayer and
 * WarmReader each run a thread that frees its own stream, and their destructors raise stop_ and
 * join it. The measuring functions at the end keep no state; strongest_frequency is built on
 * tone_amplitude.
 */
#include "support/audio_server.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "support/child_process.hpp"
#include "support_paths.hpp"

namespace murlowen::testing {

const char* name(AudioServerKind kind) {
  return kind == AudioServerKind::PipeWire ? "PipeWire" : "PulseAudio";
}

PrivateAudioServer::PrivateAudioServer(AudioServerOptions options) : options_(options) {
  // run becomes the daemon's XDG_RUNTIME_DIR, which by convention only its owner may enter, hence
  // mode 0700 below.
  std::filesystem::create_directories(dir_.path() / "run");
  std::filesystem::create_directories(dir_.path() / "home");
  ::chmod((dir_.path() / "run").c_str(), 0700);
  // Must name the same path that start() polls, pulse/native under the runtime directory.
  address_ = "unix:" + (dir_.path() / "run" / "pulse" / "native").string();
  // Comes before the environment is changed: if it throws, the destructor does not run, and
  // PULSE_SERVER still has its old value.
  start();
  if (const char* old = std::getenv("PULSE_SERVER")) previous_ = old;
  ::setenv("PULSE_SERVER", address_.c_str(), 1);
}

// Used by the constructor and by restart(). Returns only once a probe recording has opened, and
// throws if that takes longer than about 30 seconds.
void PrivateAudioServer::start() {
  const auto run = dir_.path() / "run";
  const auto home = dir_.path() / "home";
  ChildOptions child;
  child.pipe_stdin = false;
  child.env["XDG_RUNTIME_DIR"] = run.string();
  child.env["HOME"] = home.string();
  child.env["PULSE_SERVER"] = std::nullopt;
  // Off every session bus (also one launched for the X display): the first daemon there would
  // hold the server's bus name and refuse the others.
  child.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir_.path() / "no-bus").string();
  child.env["DISPLAY"] = std::nullopt;
  // Read only by the PulseAudio branch; the PipeWire script gets the same choice as its third
  // argument.
  const std::string config = options_.microphone ? "test.pa" : "no-mic.pa";
  if (options_.kind == AudioServerKind::PipeWire) {
    child.args = {run.string(), (dir_.path() / "pipewire.log").string(),
                  options_.microphone ? "with-mic" : "no-mic"};
    daemon_ = std::make_unique<ChildProcess>(source_dir() / "tests/services/pipewire", child);
  } else {
    // -n skips the default startup script, so only the file given with -F sets up devices. Staying
    // in the foreground keeps the daemon our direct child, which stop() can signal and wait for.
    // The two exit options keep it up without clients and refuse client requests to exit.
    child.args = {"-n",
                  "-F",
                  (source_dir() / "tests/services" / config).string(),
                  "--daemonize=no",
                  "--exit-idle-time=-1",
                  "--disallow-exit",
                  "--log-target=file:" + (dir_.path() / "pulse.log").string()};
    daemon_ = std::make_unique<ChildProcess>("/usr/bin/pulseaudio", child);
  }

  // Ready once a client can connect and record the default source, and the outputs the tests
  // play into exist.
  const auto socket = run / "pulse" / "native";
  // Without a microphone the monitor of sys_out is probed instead; opening it also shows that this
  // output exists.
  const std::string ready_source = options_.microphone ? "mic_src" : "sys_out.monitor";
  // A steady clock, so changes to the system time do not move the limit. It is checked between
  // attempts and does not interrupt one in progress.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // The PipeWire script says when its devices and defaults are set up.
    const bool set_up =
        options_.kind != AudioServerKind::PipeWire || std::filesystem::exists(run / "ready");
    // The socket file alone proves little, since a killed daemon can leave one behind; the
    // connection below decides.
    if (set_up && std::filesystem::exists(socket)) {
      pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
      int error = 0;
      if (pa_simple* probe =
              pa_simple_new(address_.c_str(), "murlowen-test", PA_STREAM_RECORD,
                            ready_source.c_str(), "probe", &spec, nullptr, nullptr, &error)) {
        pa_simple_free(probe);
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error(std::string("private ") + name(options_.kind) + " did not start");
}

// Does nothing when no daemon is held, so it can be called twice. Waiting after the signal means
// the old process is gone before start() uses the same paths again.
void PrivateAudioServer::stop(int signal) {
  if (!daemon_) return;
  daemon_->kill_now(signal);
  daemon_->wait();
  daemon_.reset();
}

// The address stays the same, so clients can reconnect to it and PULSE_SERVER needs no change.
void PrivateAudioServer::restart() {
  // The PipeWire script ends its daemons itself when told to; a killed PulseAudio leaves its
  // socket and lock behind, which the new daemon replaces.
  stop(options_.kind == AudioServerKind::PipeWire ? SIGTERM : SIGKILL);
  start();
}

bool PrivateAudioServer::pactl(const std::vector<std::string>& args) const {
  ChildOptions options;
  options.args = args;
  options.pipe_stdin = false;
  options.env["PULSE_SERVER"] = address_;
  std::string out, err;
  const int status = run_program("/usr/bin/pactl", options, "", &out, &err);
  // The exit code means something only after a normal exit; death by a signal counts as failure
  // too.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::fprintf(stderr, "[test pactl] %s%s\n", out.c_str(), err.c_str());
  return false;
}

PrivateAudioServer::~PrivateAudioServer() {
  // An empty previous_ means the variable was not set before, so it is removed rather than set to
  // an empty string.
  if (previous_) {
    ::setenv("PULSE_SERVER", previous_->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  stop(SIGTERM);
}

TonePlayer::TonePlayer(const std::string& server, const std::string& sink, unsigned channels,
                       Generator sample) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, static_cast<std::uint8_t>(channels)};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // In bytes: stereo gives 48000 * 2 * 4 / 20 = 19200. The fields set to -1 leave the choice to
  // the server.
  attr.tlength = 48000 * channels * sizeof(float) / 20;  // 50 ms ahead
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* stream = pa_simple_new(server.c_str(), "murlowen-test", PA_STREAM_PLAYBACK,
                                    sink.c_str(), "tone", &spec, nullptr, &attr, &error);
  // Failure is printed, not thrown: started_ stays as it was and no thread exists, which the
  // destructor allows for.
  if (stream == nullptr) {
    std::fprintf(stderr, "[test tone] cannot play into %s: %s\n", sink.c_str(), pa_strerror(error));
    return;
  }
  started_ = true;
  thread_ = std::thread([this, stream, channels, sample = std::move(sample)] {
    std::vector<float> chunk(480 * channels);  // 10 ms
    // Runs on across chunks, so the generator sees no jump in time at a chunk boundary.
    std::uint64_t frame = 0;
    int err = 0;
    while (!stop_.load()) {
      for (std::size_t i = 0; i < 480; ++i, ++frame) {
        // Samples are interleaved: in stereo, frame 2 of channel 1 goes to index 2 * 2 + 1 = 5.
        for (unsigned c = 0; c < channels; ++c) chunk[i * channels + c] = sample(frame, c);
      }
      // Blocks while the server's buffer is full, which paces the loop to real time. An error,
      // such as a lost server, ends the thread.
      if (pa_simple_write(stream, chunk.data(), chunk.size() * sizeof(float), &err) < 0) break;
    }
    // Closes without draining, so sound still queued may be cut off.
    pa_simple_free(stream);
  });
}

TonePlayer::~TonePlayer() {
  stop_ = true;
  // Destroying a thread that is still joinable would end the program. The join also keeps stop_
  // alive until the loop has left it.
  if (thread_.joinable()) thread_.join();
}

WarmReader::WarmReader(const std::string& server, const std::string& source) {
  // The stream is opened inside the thread, so the constructor returns before it is connected and
  // a failure to open goes unreported. Both strings are captured by value, as the caller's may be
  // gone by then.
  thread_ = std::thread([this, server, source] {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // 480 * 4 = 1920 bytes, matching the chunk read below, so stop_ is looked at about every 10 ms
    // while sound arrives.
    attr.fragsize = 480 * sizeof(float);  // 10 ms
    int error = 0;
    pa_simple* stream = pa_simple_new(server.c_str(), "murlowen-test", PA_STREAM_RECORD,
                                      source.c_str(), "warm", &spec, nullptr, &attr, &error);
    if (stream == nullptr) return;
    std::vector<float> chunk(480);
    while (!stop_.load()) {
      // Each read overwrites the last; the samples are thrown away and only the open recording
      // matters.
      if (pa_simple_read(stream, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
    }
    pa_simple_free(stream);
  });
}

WarmReader::~WarmReader() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// The channel number is ignored, so all channels carry the same tone. At 12000 Hz a period is 4
// frames, and frame 1 gives the full amplitude.
TonePlayer::Generator sine(double frequency, double amplitude) {
  return [frequency, amplitude](std::uint64_t frame, unsigned) {
    return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency *
                                                   static_cast<double>(frame) / 48000.0));
  };
}

// The Goertzel method: one pass measures a single frequency without a full transform. Over whole
// periods the result is the sine's peak amplitude: 0.5 over 4800 samples gives a magnitude of
// 1200, and 2 * 1200 / 4800 = 0.5.
double tone_amplitude(std::span<const float> samples, double frequency, double rate) {
  if (samples.empty()) return 0.0;
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (float x : samples) {
    const double s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // Rounding can push a power near zero slightly below it, and the square root would then be NaN.
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(samples.size());
}

// A sine of amplitude 0.5 over whole periods gives about 0.354, its peak divided by the square
// root of 2.
double rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

double strongest_frequency(std::span<const float> samples, std::span<const double> candidates,
                           double rate) {
  // Starting below zero lets the first candidate win even on silence. Ties keep the earlier
  // candidate, and an empty list returns 0.
  double best = 0.0, best_amp = -1.0;
  for (double f : candidates) {
    const double a = tone_amplitude(samples, f, rate);
    if (a > best_amp) {
      best_amp = a;
      best = f;
    }
  }
  return best;
}

}  // namespace murlowen::testing
