#pragma once
// Real audio for tests: a private PulseAudio daemon with the tests' configuration
// (tests/services/test.pa: default sink sys_out, default source mic_src fed by the sink mic_in),
// something to play into a sink and something to keep a source warm, plus a few measurements.
//
// Each test gets its own daemon so that suites running in parallel never hear each other.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace murlowen::testing {

class ChildProcess;

enum class AudioServerKind { PulseAudio, PipeWire };

struct AudioServerOptions {
  AudioServerKind kind = AudioServerKind::PulseAudio;
  // Without it the server has no input but the monitors of its outputs, like a computer without
  // a microphone (no mic_in, no mic_src).
  bool microphone = true;
};

// "PulseAudio" or "PipeWire", for test names.
const char* name(AudioServerKind kind);

// Starts the server and points PULSE_SERVER (this process and its children) at it while it
// lives; the previous value comes back afterwards. Throws when the server does not come up.
// PipeWire runs with WirePlumber and its PulseAudio service (tests/services/pipewire), so the
// same libpulse code and the same sink and source names work against both.
class PrivateAudioServer {
 public:
  explicit PrivateAudioServer(AudioServerOptions options = {});
  ~PrivateAudioServer();
  PrivateAudioServer(const PrivateAudioServer&) = delete;
  PrivateAudioServer& operator=(const PrivateAudioServer&) = delete;

  // The server address for libpulse ("unix:/…/native").
  const std::string& address() const { return address_; }

  // Kills the server (SIGKILL) and starts it again on the same address, as when the audio
  // server restarts under a running application.
  void restart();

  // Runs pactl against this server; false (with its output on stderr) when it fails.
  bool pactl(const std::vector<std::string>& args) const;

 private:
  void start();
  void stop(int signal);

  AudioServerOptions options_;
  TempDir dir_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
  std::optional<std::string> previous_;
};

// Plays float32 audio into a sink on its own thread until destroyed. `sample(frame, channel)`
// gives each sample.
class TonePlayer {
 public:
  using Generator = std::function<float(std::uint64_t frame, unsigned channel)>;
  TonePlayer(const std::string& server, const std::string& sink, unsigned channels,
             Generator sample);
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;
  // False when the playback stream could not be opened (the reason goes to stderr).
  bool started() const { return started_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::thread thread_;
};

// Records a source with a small fragment size and throws the audio away, so the null sink
// behind it runs at low latency and a new reader does not lose its first seconds.
class WarmReader {
 public:
  WarmReader(const std::string& server, const std::string& source);
  ~WarmReader();
  WarmReader(const WarmReader&) = delete;
  WarmReader& operator=(const WarmReader&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A sine of `frequency` Hz and `amplitude` at 48 kHz.
TonePlayer::Generator sine(double frequency, double amplitude);

// Amplitude of the `frequency` component of `samples` (Goertzel), for signals at `rate`.
double tone_amplitude(std::span<const float> samples, double frequency, double rate);
double rms(std::span<const float> samples);
// The strongest of `candidates` (Hz) in `samples`.
double strongest_frequency(std::span<const float> samples, std::span<const double> candidates,
                           double rate);

}  // namespace murlowen::testing
