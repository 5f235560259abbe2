// The 48 kHz to 16 kHz resampler for transcription, against sox on the same input in the same
// run: throughput on one core, file to file on speech-like sound (goal: at least 1,000x real time),
// and alias rejection of tones above 8 kHz (goal: at least 60 dB; sox at its default quality).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "reference.hpp"
#include "speech_like.hpp"
#include "stt/resample.hpp"

namespace {

using murlowen::stt::kFrameSamples;
using murlowen::stt::resample::Resampler;
namespace fs = std::filesystem;
namespace bench = murlowen::bench;

constexpr double kAmplitude = 0.5;
constexpr double kSeconds = 10.0;

std::vector<float> stereo_tone(double hz, double seconds) {
  const auto frames = static_cast<std::size_t>(48000 * seconds);
  std::vector<float> out(frames * 2);
  for (std::size_t k = 0; k < frames; ++k) {
    const auto v =
        static_cast<float>(kAmplitude * std::sin(2 * std::numbers::pi * hz * k / 48000.0));
    out[2 * k] = v;
    out[2 * k + 1] = v;
  }
  return out;
}

double goertzel(const std::vector<float>& x, double hz, double rate) {
  const double w = 2.0 * std::numbers::pi * hz / rate, coeff = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s0 = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 2.0 * std::sqrt(std::max(s1 * s1 + s2 * s2 - coeff * s1 * s2, 0.0)) /
         static_cast<double>(x.size());
}

// Where a tone of `hz` lands after decimation to 16 kHz.
double folded(double hz) {
  double f = std::fmod(hz, 16000.0);
  return f > 8000.0 ? 16000.0 - f : f;
}

// The resampler's output for `input` in 10 ms blocks, as floats, without the filter's start.
std::vector<float> ours(const std::vector<float>& input) {
  Resampler r;
  std::vector<float> out;
  for (std::size_t at = 0; at < input.size(); at += 960) {
    const std::size_t n = std::min<std::size_t>(960, input.size() - at);
    for (const auto& frame : r.push({input.data() + at, n})) {
      for (std::size_t k = 0; k < kFrameSamples; ++k) {
        const auto s = static_cast<std::int16_t>(frame[2 * k] | (frame[2 * k + 1] << 8));
        out.push_back(static_cast<float>(s) / 32767.0f);
      }
    }
  }
  out.erase(out.begin(), out.begin() + std::min<std::size_t>(out.size(), 160));
  return out;
}

struct SoxRun {
  std::vector<float> output;
  bool ok = false;
};

// sox with its default (high quality) rate conversion and a downmix, on the same samples.
SoxRun sox(const std::vector<float>& input) {
  SoxRun run;
  const fs::path dir =
      fs::temp_directory_path() / ("murlowen-resample-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path in = dir / "in.f32", out = dir / "out.f32";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()),
             static_cast<std::streamsize>(input.size() * sizeof(float)));
  const auto ran = bench::run_child(
      {"sox",       "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "48000", "-c", "2",
       in.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "16000", "-c", "1",
       out.string()});
  if (ran.ok) {
    std::ifstream file(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    run.output.resize(bytes.size() / sizeof(float));
    std::memcpy(run.output.data(), bytes.data(), run.output.size() * sizeof(float));
    run.output.erase(run.output.begin(),
                     run.output.begin() + std::min<std::size_t>(run.output.size(), 160));
    run.ok = !run.output.empty();
  }
  fs::remove_all(dir);
  return run;
}

// Level relative to the input tone. Our output is 16-bit: an alias below one step truncates to
// nothing, so our figures bottom out at one step (about -84 dB for this input).
double db(double amplitude) {
  return 20.0 * std::log10(std::max(amplitude, 1e-12) / kAmplitude);
}
const double kOneStepDb = db(1.0 / 32767.0);

constexpr double kThroughputSeconds = 180.0;

// Reads raw 48 kHz stereo floats from `in`, resamples them as the transcription path does (10 ms
// blocks) and writes the 16 kHz mono 16-bit frames to `out`: the same file-to-file work as the sox
// command beside it. False when a file cannot be read or written.
bool resample_file(const fs::path& in, const fs::path& out) {
  std::FILE* source = std::fopen(in.c_str(), "rb");
  std::FILE* sink = std::fopen(out.c_str(), "wb");
  bool ok = source != nullptr && sink != nullptr;
  Resampler r;
  std::vector<float> block(960);
  while (ok) {
    const std::size_t n = std::fread(block.data(), sizeof(float), block.size(), source);
    if (n == 0) break;
    for (const auto& frame : r.push({block.data(), n})) {
      ok = ok && std::fwrite(frame.data(), 1, frame.size(), sink) == frame.size();
    }
  }
  if (source != nullptr) std::fclose(source);
  if (sink != nullptr) ok = std::fclose(sink) == 0 && ok;
  return ok;
}

// Ours and sox on the same three minutes of speech-like sound, round by round, each from the same
// raw file to a 16-bit file: seconds of audio per second of CPU (ours: this thread's; sox: its
// whole process, start included, which is ~1 % of a round).
void BM_ResamplerAgainstSox(benchmark::State& state) {
  const auto input = bench::to_stereo(bench::speech_like_mono(kThroughputSeconds));
  const fs::path dir =
      fs::temp_directory_path() / ("murlowen-resample-speed-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "in.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()),
             static_cast<std::streamsize>(input.size() * sizeof(float)));
  const bool reference = bench::installed("sox");
  const auto command =
      bench::sox_to_transcription_format((dir / "in.f32").string(), (dir / "sox.s16").string());
  std::vector<double> ours_x, ref_x, ratio;
  for (auto _ : state) {
    const double cpu0 = bench::thread_cpu_seconds();
    if (!resample_file(dir / "in.f32", dir / "ours.s16")) {
      state.SkipWithError("could not resample the file");
      break;
    }
    ours_x.push_back(kThroughputSeconds / (bench::thread_cpu_seconds() - cpu0));
    if (!reference) continue;
    const auto run = bench::run_child(command);
    if (!run.ok) {
      state.SkipWithError("sox failed on the reference audio");
      break;
    }
    ref_x.push_back(kThroughputSeconds / run.cpu_seconds);
    ratio.push_back(ours_x.back() / ref_x.back());
  }
  fs::remove_all(dir);
  state.counters["ours_x_cpu"] = bench::median(ours_x);
  state.counters["load"] = bench::load_average();
  if (!reference) return bench::report_missing("sox", "sox");
  state.counters["sox_x_cpu"] = bench::median(ref_x);
  state.counters["ratio"] = bench::median(ratio);
}
BENCHMARK(BM_ResamplerAgainstSox)->Iterations(7)->Unit(benchmark::kMillisecond);

// Alias rejection per tone: the level at which each tone above 8 kHz folds into 0-8 kHz, and
// the level of a speech-band tone, for ours and for sox on the same input.
void BM_AliasRejectionAgainstSox(benchmark::State& state) {
  const double hz = static_cast<double>(state.range(0));
  const auto input = stereo_tone(hz, kSeconds);
  const bool reference = bench::installed("sox");
  double ours_db = 0, sox_db = 0;
  for (auto _ : state) {
    const auto mine = ours(input);
    ours_db = std::max(db(goertzel(mine, folded(hz), 16000.0)), kOneStepDb);
    if (!reference) continue;
    const auto theirs = sox(input);
    if (!theirs.ok) {
      state.SkipWithError("sox failed on the test tone");
      return;
    }
    sox_db = db(goertzel(theirs.output, folded(hz), 16000.0));
  }
  state.counters["heard_at_hz"] = folded(hz);
  state.counters["ours_db"] = ours_db;
  if (!reference) return bench::report_missing("sox", "sox");
  state.counters["sox_db"] = sox_db;
  state.counters["ours_minus_sox_db"] = ours_db - sox_db;
}
BENCHMARK(BM_AliasRejectionAgainstSox)
    ->Arg(1000)
    ->Arg(6000)
    ->Arg(8500)
    ->Arg(10000)
    ->Arg(12000)
    ->Arg(16000)
    ->Arg(20000)
    ->Arg(23000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
