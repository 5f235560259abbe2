// Recording throughput, each beside its reference in the same run: the Opus segment encoder
// against opusenc at the same settings on the same audio, joining an hour of segments against
// `cat` of the same files; and an hour of two-source capture fed at full speed with the resident
// memory read every simulated minute, beside two opusenc processes on the same hour.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "capture/encoding.hpp"
#include "capture/remux.hpp"
#include "capture/rss.hpp"
#include "capture/silence.hpp"
#include "capture/system_audio.hpp"
#include "reference.hpp"
#include "speech_like.hpp"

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

// A meeting's voice, the same in both channels (one voice through the speakers, or the
// microphone's mono as the capture duplicates it).
std::vector<float> speech_like(std::size_t frames, std::uint32_t seed = 7) {
  return bench::to_stereo(bench::speech_like_mono(static_cast<double>(frames) / 48000.0, seed));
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

void write_float_wav(const fs::path& path, const std::vector<float>& interleaved) {
  const auto data_bytes = static_cast<std::uint32_t>(interleaved.size() * sizeof(float));
  std::ofstream out(path, std::ios::binary);
  out << bench::wav_header(data_bytes, 2, true);
  out.write(reinterpret_cast<const char*>(interleaved.data()),
            static_cast<std::streamsize>(data_bytes));
}

// opusenc at our encoder's settings, from `in` ("-" for its standard input) to `out`.
std::vector<std::string> opusenc_command(const std::string& in, const std::string& out) {
  return {"opusenc", "--quiet", "--bitrate",
          "32",      "--vbr",   "--framesize",
          "20",      "--comp",  std::to_string(bench::opus_default_complexity()),
          in,        out};
}

// Our segment encoder and opusenc at the same settings (48 kHz stereo, 32 kb/s VBR, 20 ms frames,
// automatic signal type, the library's default complexity) on the same minute of audio, round by
// round. Figures are seconds of audio per second of CPU; the ratio is ours over opusenc's.
void BM_EncoderAgainstOpusenc(benchmark::State& state) {
  const auto seconds = static_cast<std::size_t>(state.range(0));
  const auto audio = speech_like(seconds * 48000);
  ScratchDir dir;
  const auto wav = dir.path() / "in.wav";
  write_float_wav(wav, audio);
  const bool reference = bench::installed("opusenc");
  const auto opusenc = opusenc_command(wav.string(), (dir.path() / "ref.opus").string());
  std::vector<double> ours_x, ours_wall_x, ref_x, ratio;
  for (auto _ : state) {
    state.PauseTiming();
    auto [tx, rx] = util::channel<std::vector<float>>();
    feed(tx, audio, 1);
    tx.reset();
    state.ResumeTiming();
    const double wall0 = bench::wall_seconds();
    const double cpu0 = bench::thread_cpu_seconds();
    auto stats = capture::encoding::encoder_worker(std::move(rx), dir.path() / "sys", "sys");
    const double cpu = bench::thread_cpu_seconds() - cpu0;
    const double wall = bench::wall_seconds() - wall0;
    if (!stats) return state.SkipWithError(stats.error().chain().c_str());
    const double audio_seconds = static_cast<double>(stats->samples) / 48000.0;
    ours_x.push_back(audio_seconds / cpu);
    ours_wall_x.push_back(audio_seconds / wall);
    if (!reference) continue;
    state.PauseTiming();
    const auto run = bench::run_child(opusenc);
    state.ResumeTiming();
    if (!run.ok) return state.SkipWithError("opusenc failed on the reference audio");
    ref_x.push_back(static_cast<double>(seconds) / run.cpu_seconds);
    ratio.push_back(ours_x.back() / ref_x.back());
  }
  state.counters["ours_x_cpu"] = bench::median(ours_x);
  state.counters["ours_x_wall"] = bench::median(ours_wall_x);
  state.counters["load"] = bench::load_average();
  if (!reference) return bench::report_missing("opusenc", "opus-tools");
  state.counters["opusenc_x_cpu"] = bench::median(ref_x);
  state.counters["ratio"] = bench::median(ratio);
}
BENCHMARK(BM_EncoderAgainstOpusenc)
    ->Arg(60)
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Joining one hour, 720 five-second segments, against `cat` of the same files into one: the
// ratio is what joining costs beyond copying the bytes (reading every page, renumbering the
// packets' positions, writing one stream).
void BM_JoinOneHourAgainstCat(benchmark::State& state) {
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
  std::vector<std::string> cat = {"cat"};
  for (int i = 0; i < 720; ++i) {
    const auto segment = dir.path() / fmt::format("sys-{:06}.opus", i);
    fs::copy_file(dir.path() / "seed-000000.opus", segment);
    cat.push_back(segment.string());
  }
  fs::remove(dir.path() / "seed-000000.opus");
  const bool reference = bench::installed("cat");
  std::vector<double> ours_ms, ours_wall_ms, ref_ms, ratio;
  for (auto _ : state) {
    const double wall0 = bench::wall_seconds();
    const double cpu0 = bench::thread_cpu_seconds();
    auto joined = capture::encoding::remux_segments_into_single_stream(dir.path(), "sys");
    ours_ms.push_back((bench::thread_cpu_seconds() - cpu0) * 1000);
    ours_wall_ms.push_back((bench::wall_seconds() - wall0) * 1000);
    if (!joined) return state.SkipWithError(joined.error().chain().c_str());
    if (!reference) continue;
    state.PauseTiming();
    const auto run = bench::run_child(cat, (dir.path() / "cat.opus").string());
    state.ResumeTiming();
    if (!run.ok) return state.SkipWithError("cat failed on the segments");
    ref_ms.push_back(run.cpu_seconds * 1000);
    ratio.push_back(ours_ms.back() / ref_ms.back());
  }
  state.counters["joined_MiB"] =
      static_cast<double>(fs::file_size(dir.path() / "sys.opus")) / 1048576.0;
  state.counters["ours_cpu_ms"] = bench::median(ours_ms);
  state.counters["ours_wall_ms"] = bench::median(ours_wall_ms);
  state.counters["load"] = bench::load_average();
  if (!reference) return bench::report_missing("cat", "coreutils");
  state.counters["cat_cpu_ms"] = bench::median(ref_ms);
  state.counters["ratio"] = bench::median(ratio);
}
BENCHMARK(BM_JoinOneHourAgainstCat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

// Sends standard output to /dev/null while it lives: the router's "buffers received" lines,
// written as the program writes them, would bury the benchmark's own output.
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

// One 20 ms buffer of interleaved stereo as the audio server hands it over, viewed in place.
capture::system_audio_source::SampleBuffer server_buffer(const float* samples, std::size_t frames,
                                                         std::int64_t first_frame) {
  return {{first_frame, 48000, true},
          capture::system_audio_source::AudioBufferList::interleaved(
              reinterpret_cast<const std::byte*>(samples), frames, 2)};
}

// Both sources for one simulated hour at full speed, as a capture takes them: the system audio
// in 20 ms buffers through the router (stamped, measured, watched for silence, sent to its
// encoder), the microphone in the sidecar's 1,024-frame blocks, two encoder threads, then both
// joins. Resident memory is read at every simulated minute; the router keeps one stamp per
// buffer for the drift figure at stop, which is what grows. Beside it, the CPU time two opusenc
// processes take for the same hour.
void BM_OneHourTwoSources(benchmark::State& state) {
  const auto minute = speech_like(60 * 48000, 11);
  constexpr std::size_t kServerFrames = 960;  // 20 ms
  for (auto _ : state) {
    const double cpu0 = bench::process_cpu_seconds();
    ScratchDir dir;
    auto [sys_tx, sys_rx] = util::channel<std::vector<float>>();
    auto [mic_tx, mic_rx] = util::channel<std::vector<float>>();
    util::Result<capture::encoding::EncodingStats> sys_stats = util::make_error("not run");
    util::Result<capture::encoding::EncodingStats> mic_stats = util::make_error("not run");
    double stamps_mib = 0;
    {
      QuietStdout quiet;
      std::jthread sys_enc([&, rx = std::move(sys_rx)]() mutable {
        sys_stats = capture::encoding::encoder_worker(std::move(rx), dir.path() / "sys", "sys");
      });
      std::jthread mic_enc([&, rx = std::move(mic_rx)]() mutable {
        mic_stats = capture::encoding::encoder_worker(std::move(rx), dir.path() / "mic", "mic");
      });
      capture::silence::SharedDetector detector;
      const capture::system_audio::BlockObserver observe = [&](std::span<const float> block) {
        std::lock_guard lock(detector.mutex);
        detector.detector.observe(block);
      };
      capture::AudioLevel level;
      capture::system_audio::SharedAccumulator accumulator;
      const double start_mb =
          static_cast<double>(capture::rss::resident_bytes().value_or(0)) / 1048576.0;
      double after_ten_mb = 0;
      std::int64_t routed_frames = 0;
      for (int m = 0; m < 60; ++m) {
        for (std::size_t at = 0; at < minute.size(); at += kServerFrames * 2) {
          const std::size_t frames = std::min(kServerFrames, (minute.size() - at) / 2);
          capture::system_audio::route_audio_buffer(
              accumulator, sys_tx, std::nullopt, &observe, &level,
              server_buffer(minute.data() + at, frames, routed_frames), "sys");
          routed_frames += static_cast<std::int64_t>(frames);
        }
        for (std::size_t at = 0; at < minute.size(); at += kBlockFrames * 2) {
          const std::size_t end = std::min(minute.size(), at + kBlockFrames * 2);
          mic_tx.send(std::vector<float>(minute.begin() + static_cast<std::ptrdiff_t>(at),
                                         minute.begin() + static_cast<std::ptrdiff_t>(end)));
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
        if (m == 9) after_ten_mb = mb;
        std::fprintf(stderr, "minute %2d: rss %.1f MiB\n", m + 1, mb);
        if (m == 59) {
          state.counters["rss_start_MiB"] = start_mb;
          state.counters["rss_minute10_MiB"] = after_ten_mb;
          state.counters["rss_minute60_MiB"] = mb;
        }
      }
      std::lock_guard lock(accumulator.mutex);
      stamps_mib = static_cast<double>(accumulator.value.stamps.capacity() *
                                       sizeof(capture::system_audio::BufferStamp)) /
                   1048576.0;
      sys_tx.reset();
      mic_tx.reset();
    }
    state.counters["stamps_MiB"] = stamps_mib;
    if (!sys_stats || !mic_stats) state.SkipWithError("encoder failed");
    (void)capture::encoding::remux_segments_into_single_stream(dir.path(), "sys");
    (void)capture::encoding::remux_segments_into_single_stream(dir.path(), "mic");
    // All threads, the feeding included: on a busy machine the wall time mostly shows the wait
    // for a core.
    const double ours_cpu = bench::process_cpu_seconds() - cpu0;
    state.counters["process_cpu_s"] = ours_cpu;
    state.counters["load"] = bench::load_average();
    if (!bench::installed("opusenc")) {
      bench::report_missing("opusenc", "opus-tools");
      continue;
    }
    // The reference: two opusenc processes at the same time, each given the same hour through
    // its standard input, as two `parec | opusenc` pipelines would be.
    const std::string header =
        bench::wav_header(static_cast<std::uint32_t>(60 * minute.size() * sizeof(float)), 2, true);
    const auto hour_into = [&](int fd) {
      if (!bench::write_all(fd, header.data(), header.size())) return;
      for (int m = 0; m < 60; ++m) {
        if (!bench::write_all(fd, minute.data(), minute.size() * sizeof(float))) return;
      }
    };
    state.PauseTiming();
    bench::ChildRun sys_ref, mic_ref;
    {
      std::jthread sys([&] {
        sys_ref = bench::run_child(opusenc_command("-", (dir.path() / "ref-sys.opus").string()),
                                   std::nullopt, hour_into);
      });
      std::jthread mic([&] {
        mic_ref = bench::run_child(opusenc_command("-", (dir.path() / "ref-mic.opus").string()),
                                   std::nullopt, hour_into);
      });
    }
    state.ResumeTiming();
    if (!sys_ref.ok || !mic_ref.ok) {
      state.SkipWithError("opusenc failed on the reference hour");
      continue;
    }
    state.counters["two_opusenc_cpu_s"] = sys_ref.cpu_seconds + mic_ref.cpu_seconds;
    state.counters["ratio"] = ours_cpu / (sys_ref.cpu_seconds + mic_ref.cpu_seconds);
  }
}
BENCHMARK(BM_OneHourTwoSources)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
