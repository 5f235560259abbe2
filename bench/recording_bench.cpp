// Recording throughput: the Opus segment encoder (seconds of audio per second, against opusenc at
// the same settings on the same audio), joining an hour of segments, and an hour of two-source
// capture fed at full speed with the resident memory read every simulated minute.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "capture/encoding.hpp"
#include "capture/join_segments.hpp"
#include "capture/rss.hpp"
#include "capture/silence.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace murlowen;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "murlowen-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Speech-like test audio: noise shaped by a slow syllable envelope, different per channel.
std::vector<float> speech_like(std::size_t frames, std::uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  std::vector<float> out(frames * 2);
  float lp_l = 0, lp_r = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    const float env = static_cast<float>(0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t));
    lp_l = 0.7f * lp_l + 0.3f * noise(rng);
    lp_r = 0.7f * lp_r + 0.3f * noise(rng);
    out[2 * i] = env * lp_l + 0.1f * static_cast<float>(std::sin(2 * M_PI * 220.0 * t));
    out[2 * i + 1] = env * lp_r;
  }
  return out;
}

constexpr std::size_t kBlockFrames = 1024;

// Sends `audio` in 1,024-frame blocks, `repeat` times over, then closes the channel.
void feed(const util::Sender<std::vector<float>>& tx, const std::vector<float>& audio, int repeat) {
  for (int r = 0; r < repeat; ++r) {
    for (std::size_t at = 0; at < audio.size(); at += kBlockFrames * 2) {
      const std::size_t end = std::min(audio.size(), at + kBlockFrames * 2);
      tx.send(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                 audio.begin() + static_cast<std::ptrdiff_t>(end)));
    }
  }
}

void BM_EncoderThroughput(benchmark::State& state) {
  const auto seconds = static_cast<std::size_t>(state.range(0));
  const auto audio = speech_like(seconds * 48000);
  double audio_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDir dir;
    auto [tx, rx] = util::channel<std::vector<float>>();
    feed(tx, audio, 1);
    tx.reset();
    state.ResumeTiming();
    auto stats = capture::encoding::encoder_worker(std::move(rx), dir.path() / "sys", "sys");
    if (!stats) state.SkipWithError(stats.error().chain().c_str());
    audio_seconds += static_cast<double>(stats->samples) / 48000.0;
  }
  state.counters["x_realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncoderThroughput)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same audio through opusenc (opus-tools) at the same settings, for comparison.
void BM_OpusencSameSettings(benchmark::State& state) {
  const auto seconds = static_cast<std::size_t>(state.range(0));
  const auto audio = speech_like(seconds * 48000);
  ScratchDir dir;
  const auto raw = dir.path() / "in.raw";
  {
    std::ofstream out(raw, std::ios::binary);
    for (const float f : audio) {
      const auto s = static_cast<std::int16_t>(std::lround(std::clamp(f, -1.0f, 1.0f) * 32767));
      out.write(reinterpret_cast<const char*>(&s), 2);
    }
  }
  const std::string in = raw.string();
  const std::string out = (dir.path() / "out.opus").string();
  std::vector<std::string> args = {
      "opusenc",   "--quiet", "--raw",       "--raw-rate", "48000",   "--raw-chan", "2",
      "--bitrate", "32",      "--framesize", "20",         "--music", in,           out};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  double audio_seconds = 0;
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "opusenc", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("opusenc is not installed");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("opusenc failed");
      return;
    }
    audio_seconds += static_cast<double>(seconds);
  }
  state.counters["x_realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpusencSameSettings)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// Joining one hour: 720 five-second segments.
void BM_JoinOneHour(benchmark::State& state) {
  ScratchDir dir;
  {
    auto [tx, rx] = util::channel<std::vector<float>>();
    feed(tx, speech_like(5 * 48000), 1);
    tx.reset();
    auto stats = capture::encoding::encoder_worker(std::move(rx), dir.path() / "seed", "sys");
    if (!stats || stats->segments != 1) {
      state.SkipWithError("could not make the seed segment");
      return;
    }
  }
  for (int i = 0; i < 720; ++i) {
    fs::copy_file(dir.path() / "seed-000000.opus", dir.path() / fmt::format("sys-{:06}.opus", i));
  }
  fs::remove(dir.path() / "seed-000000.opus");
  for (auto _ : state) {
    auto joined = capture::encoding::remux_segments_into_single_stream(dir.path(), "sys");
    if (!joined) state.SkipWithError(joined.error().chain().c_str());
  }
  state.counters["joined_MiB"] =
      static_cast<double>(fs::file_size(dir.path() / "sys.opus")) / 1048576.0;
}
BENCHMARK(BM_JoinOneHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Both sources for one simulated hour at full speed: two encoder threads, the silence detector
// on the system audio, then both joins. Resident memory is read at every simulated minute.
void BM_OneHourTwoSources(benchmark::State& state) {
  const auto minute = speech_like(60 * 48000, 11);
  for (auto _ : state) {
    ScratchDir dir;
    auto [sys_tx, sys_rx] = util::channel<std::vector<float>>();
    auto [mic_tx, mic_rx] = util::channel<std::vector<float>>();
    util::Result<capture::encoding::EncodingStats> sys_stats = util::make_error("not run");
    util::Result<capture::encoding::EncodingStats> mic_stats = util::make_error("not run");
    {
      std::jthread sys_enc([&, rx = std::move(sys_rx)]() mutable {
        sys_stats = capture::encoding::encoder_worker(std::move(rx), dir.path() / "sys", "sys");
      });
      std::jthread mic_enc([&, rx = std::move(mic_rx)]() mutable {
        mic_stats = capture::encoding::encoder_worker(std::move(rx), dir.path() / "mic", "mic");
      });
      capture::silence::DrmDetector detector;
      const double start_mb =
          static_cast<double>(capture::rss::resident_bytes().value_or(0)) / 1048576.0;
      double after_first_mb = 0;
      for (int m = 0; m < 60; ++m) {
        for (std::size_t at = 0; at < minute.size(); at += kBlockFrames * 2) {
          const std::size_t end = std::min(minute.size(), at + kBlockFrames * 2);
          std::vector<float> block(minute.begin() + static_cast<std::ptrdiff_t>(at),
                                   minute.begin() + static_cast<std::ptrdiff_t>(end));
          detector.observe(block);
          mic_tx.send(block);
          sys_tx.send(std::move(block));
        }
        // Wait until both encoders have reached this minute's last segment, so the channels
        // do not pile up audio the encoders have not taken yet.
        const auto last = fmt::format("-{:06}.opus", 12 * (m + 1) - 1);
        while (!fs::exists(dir.path() / ("sys" + last)) ||
               !fs::exists(dir.path() / ("mic" + last))) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double mb =
            static_cast<double>(capture::rss::resident_bytes().value_or(0)) / 1048576.0;
        if (m == 0) after_first_mb = mb;
        std::fprintf(stderr, "minute %2d: rss %.1f MiB\n", m + 1, mb);
        if (m == 59) {
          state.counters["rss_start_MiB"] = start_mb;
          state.counters["rss_growth_after_minute1_MiB"] = mb - after_first_mb;
        }
      }
      sys_tx.reset();
      mic_tx.reset();
    }
    if (!sys_stats || !mic_stats) state.SkipWithError("encoder failed");
    (void)capture::encoding::remux_segments_into_single_stream(dir.path(), "sys");
    (void)capture::encoding::remux_segments_into_single_stream(dir.path(), "mic");
  }
}
BENCHMARK(BM_OneHourTwoSources)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
