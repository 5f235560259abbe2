// CPU of a whole meeting capture against what a user could pipe together, in alternating rounds
// of one run: the headless driver `murlowen-driver` (the program's back end and command table,
// without its windows) records both sources (system output and microphone, transcription to a
// loopback speech service included, the join at stop included) with its sidecar `murlowen-mic`;
// then two `parec | opusenc` pipelines record the same two sources of the same private audio
// server, alone. A conversation plays meanwhile: one voice through the system output, another
// into the microphone, taking turns. Nothing else reads the sources, so each side's streams set
// the server's pace with their own requests (fragments of about 20 ms on both sides). Each figure
// is user + system time over wall time, in percent of one core, after a warm-up; the ratio is ours
// over theirs.
//
//   capture_cpu_bench [--seconds=60] [--rounds=3] [--driver=PATH]
//   capture_cpu_bench --write-conversation=DIR [--seconds=120]
//
// PATH is a driver build to measure (its sidecar is the murlowen-mic beside it); by default the
// one of this build. The second form writes the conversation as DIR/sys.wav (stereo) and
// DIR/mic.wav (mono), 16-bit, for the same measurement of the real program
// (tests/e2e/bench/capture_cpu.mjs), and prints the encoder's complexity.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_stt_server.hpp"
#include "reference.hpp"
#include "speech_like.hpp"
#include "support/audio_server.hpp"
#include "support/child_process.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"
#include "util/json.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace murlowen;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

pid_t spawn(std::vector<std::string> args, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// `parec | opusenc` on one source at the capture's settings (48 kHz stereo, 32 kbit/s VBR, 20 ms,
// automatic signal type, the library's default complexity).
class Pipeline {
 public:
  Pipeline(const std::string& device, const fs::path& out) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    parec_ = spawn({"parec", "--device=" + device, "--format=s16le", "--rate=48000", "--channels=2",
                    "--raw", "--latency-msec=20"},
                   -1, fds[1]);
    opusenc_ = spawn({"opusenc", "--quiet", "--raw", "--raw-rate", "48000", "--raw-chan", "2",
                      "--bitrate", "32", "--vbr", "--framesize", "20", "--comp",
                      std::to_string(bench::opus_default_complexity()), "-", out.string()},
                     fds[0], -1);
    ::close(fds[0]);
    ::close(fds[1]);
  }
  ~Pipeline() {
    for (pid_t pid : {parec_, opusenc_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool started() const { return parec_ > 0 && opusenc_ > 0; }
  double cpu() const { return testing::cpu_seconds(parec_) + testing::cpu_seconds(opusenc_); }

 private:
  pid_t parec_ = -1;
  pid_t opusenc_ = -1;
};

struct Round {
  double capture = 0, driver = 0, sidecar = 0, pipelines = 0;
};

// A new stream on a null sink's monitor waits up to two seconds for its first audio; the figures
// start after it.
constexpr auto kWarmUp = std::chrono::seconds(3);

double percent(double cpu_seconds, Clock::time_point since) {
  return cpu_seconds / std::chrono::duration<double>(Clock::now() - since).count() * 100;
}

class Driver {
 public:
  Driver(const fs::path& program, const fs::path& home, std::uint16_t stt_port)
      : child_(program,
               testing::ChildOptions{
                   .args = {},
                   .env = {{"HOME", home.string()},
                           {"XDG_DATA_HOME", (home / "data").string()},
                           {"MURLOWEN_RELAY_TOKEN", "bench-token"},
                           {"MURLOWEN_RELAY_URL", fmt::format("http://127.0.0.1:{}", stt_port)},
                           {"SONIOX_API_KEY", std::nullopt},
                           {"UPSTAGE_API_KEY", std::nullopt}},
                   .pipe_stdin = true}) {}

  pid_t pid() const { return child_.pid(); }

  // Sends one request and reads until its answer (events are read and dropped).
  util::Json request(int id, const std::string& cmd, util::Json args = util::Json::object()) {
    child_.write_stdin(util::dump_compact(util::Json{{"id", id}, {"cmd", cmd}, {"args", args}}) +
                       "\n");
    const auto deadline = Clock::now() + 120s;
    while (Clock::now() < deadline) {
      auto text = child_.read_line(1000ms);
      if (!text) continue;
      auto parsed = util::parse_json(*text);
      if (parsed && !parsed->contains("event") && (*parsed)["id"] == id) return *parsed;
    }
    return {};
  }
  // Reads (and drops) what the driver says until `until`.
  void drain(Clock::time_point until) {
    while (Clock::now() < until) child_.read_line(200ms);
  }
  void finish() {
    child_.close_stdin();
    child_.wait();
  }

 private:
  testing::ChildProcess child_;
};

// The capture alone: the driver's and its sidecar's CPU from the end of the warm-up to the stop's
// answer (the sidecar's until just before the stop ends it).
void measure_capture(Round& round, const fs::path& driver_program, std::chrono::seconds length,
                     testing::FakeSttServer& stt) {
  testing::TempDir home;
  Driver driver(driver_program, home.path(), stt.port());
  driver.request(0, "recording_permission_status");  // up and answering
  const auto started =
      driver.request(1, "start_capture", {{"micLanguage", "ko"}, {"sysLanguage", "en"}});
  if (!started.contains("ok")) throw std::runtime_error("start_capture: " + started.dump());
  const auto sidecars = [&] { return testing::children_named(driver.pid(), "murlowen-mic"); };
  driver.drain(Clock::now() + kWarmUp);
  if (sidecars().empty()) throw std::runtime_error("the sidecar did not start");
  const pid_t sidecar = sidecars().front();
  const auto from = Clock::now();
  const double driver_before = testing::cpu_seconds(driver.pid());
  const double sidecar_before = testing::cpu_seconds(sidecar);
  driver.drain(from + length);
  round.sidecar = percent(testing::cpu_seconds(sidecar) - sidecar_before, from);
  const auto stopped = driver.request(2, "stop_capture");
  if (!stopped.contains("ok")) throw std::runtime_error("stop_capture: " + stopped.dump());
  round.driver = percent(testing::cpu_seconds(driver.pid()) - driver_before, from);
  round.capture = round.driver + round.sidecar;
  driver.finish();
}

// The two pipelines alone, over as long a time after the same warm-up.
void measure_pipelines(Round& round, std::chrono::seconds length) {
  testing::TempDir dir;
  Pipeline system("sys_out.monitor", dir.path() / "ref-sys.opus");
  Pipeline microphone("mic_src", dir.path() / "ref-mic.opus");
  if (!system.started() || !microphone.started()) throw std::runtime_error("parec or opusenc");
  std::this_thread::sleep_until(Clock::now() + kWarmUp);
  const auto from = Clock::now();
  const double before = system.cpu() + microphone.cpu();
  std::this_thread::sleep_until(from + length);
  round.pipelines = percent(system.cpu() + microphone.cpu() - before, from);
}

// The two voices taking turns: the remote one for the system output, the user's for the microphone.
bench::Conversation meeting_talk(double seconds) {
  return bench::conversation(seconds, {.pitch_hz = 120, .peak = 0.3},
                             {.pitch_hz = 210, .peak = 0.3});
}

// `mono` as a 16-bit WAV file of `channels` equal channels.
bool write_wav(const fs::path& path, const std::vector<float>& mono, std::uint16_t channels) {
  std::string data;
  data.reserve(mono.size() * channels * 2);
  for (const float v : mono) {
    const auto sample = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767));
    for (std::uint16_t c = 0; c < channels; ++c) {
      data.append(reinterpret_cast<const char*>(&sample), 2);
    }
  }
  const std::string header =
      bench::wav_header(static_cast<std::uint32_t>(data.size()), channels, false);
  std::ofstream out(path, std::ios::binary);
  out << header << data;
  return static_cast<bool>(out);
}

std::string range(const std::vector<Round>& rounds, double Round::*field) {
  double low = INFINITY, high = -INFINITY;
  for (const auto& r : rounds) {
    low = std::min(low, r.*field);
    high = std::max(high, r.*field);
  }
  return fmt::format("{:.2f}-{:.2f}", low, high);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60, rounds = 3;
  fs::path driver = testing::bin_dir() / "murlowen-driver";
  std::optional<fs::path> conversation_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0) seconds = std::stoi(arg.substr(10));
    if (arg.rfind("--rounds=", 0) == 0) rounds = std::stoi(arg.substr(9));
    if (arg.rfind("--driver=", 0) == 0) driver = arg.substr(9);
    if (arg.rfind("--write-conversation=", 0) == 0) conversation_dir = arg.substr(21);
  }
  if (conversation_dir) {
    const auto talk = meeting_talk(seconds);
    fs::create_directories(*conversation_dir);
    // The complexity the capture's encoder runs at, for the pipelines of the program's benchmark.
    fmt::print("{}\n", bench::opus_default_complexity());
    return write_wav(*conversation_dir / "sys.wav", talk.first, 2) &&
                   write_wav(*conversation_dir / "mic.wav", talk.second, 1)
               ? 0
               : 1;
  }
  testing::PrivateAudioServer server;
  // A remote voice through the system output and the user's into the microphone, taking turns:
  // the echo gate closes while the system voice speaks, as in a call.
  const auto talk =
      bench::conversation(60, {.pitch_hz = 120, .peak = 0.3}, {.pitch_hz = 210, .peak = 0.3});
  const auto track = [](const std::vector<float>& samples) {
    return [&samples](std::uint64_t frame, unsigned) { return samples[frame % samples.size()]; };
  };
  testing::TonePlayer system(server.address(), "sys_out", 2, track(talk.first));
  testing::TonePlayer microphone(server.address(), "mic_in", 1, track(talk.second));
  testing::FakeSttServer::Options stt_options;
  stt_options.keep_frames = false;
  testing::FakeSttServer stt(stt_options);
  stt.on_connection(testing::echo_handler({.final_every = 10}));
  if (!system.started() || !microphone.started()) return 1;

  fmt::print("capture CPU, {} s of both sources, {} alternating rounds, driver {}\n", seconds,
             rounds, driver.string());
  fmt::print("{:>6} {:>10} {:>10} {:>10} {:>12} {:>7} {:>6}\n", "round", "capture%", "program%",
             "sidecar%", "pipelines%", "ratio", "load");
  std::vector<Round> all;
  for (int i = 0; i < rounds; ++i) {
    const double load = bench::load_average();
    Round r;
    // Alternate which side goes first, so neither always meets the same moment of the machine.
    if (i % 2 == 0) {
      measure_capture(r, driver, std::chrono::seconds(seconds), stt);
      measure_pipelines(r, std::chrono::seconds(seconds));
    } else {
      measure_pipelines(r, std::chrono::seconds(seconds));
      measure_capture(r, driver, std::chrono::seconds(seconds), stt);
    }
    all.push_back(r);
    fmt::print("{:>6} {:>10.2f} {:>10.2f} {:>10.2f} {:>12.2f} {:>7.2f} {:>6.1f}\n", i + 1,
               r.capture, r.driver, r.sidecar, r.pipelines, r.capture / r.pipelines, load);
    std::fflush(stdout);
  }
  std::vector<double> ratios;
  for (const auto& r : all) ratios.push_back(r.capture / r.pipelines);
  fmt::print(
      "whole capture {} % of one core (program {}, sidecar {}), pipelines {} %, ratio "
      "{:.2f}-{:.2f}\n",
      range(all, &Round::capture), range(all, &Round::driver), range(all, &Round::sidecar),
      range(all, &Round::pipelines), *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
