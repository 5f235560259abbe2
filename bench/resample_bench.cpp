// The 48 kHz to 16 kHz resampler for transcription: throughput on one core (goal: at least 1,000x
// real time) and alias rejection of tones above 8 kHz (goal: at least 60 dB), measured against
// sox on the same input in the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "stt/resample.hpp"

namespace {

using murlowen::stt::kFrameSamples;
using murlowen::stt::resample::Resampler;
namespace fs = std::filesystem;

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
  double cpu_seconds = 0;
  bool ok = false;
};

double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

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
  const double before = children_cpu_seconds();
  const std::string command = "sox -t raw -e floating-point -b 32 -r 48000 -c 2 '" + in.string() +
                              "' -t raw -e floating-point -b 32 -r 16000 -c 1 '" + out.string() +
                              "' 2>/dev/null";
  const int status = std::system(command.c_str());
  run.cpu_seconds = children_cpu_seconds() - before;
  if (status == 0) {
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

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_ResampleThroughput(benchmark::State& state) {
  const auto input = stereo_tone(440.0, 1.0);
  Resampler r;
  std::size_t frames = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < input.size(); at += 960) {
      auto out = r.push({input.data() + at, 960});
      frames += out.size();
      benchmark::DoNotOptimize(out);
    }
  }
  // Each iteration is one second of audio; the rate is per second of CPU time on this core.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  benchmark::DoNotOptimize(frames);
}
BENCHMARK(BM_ResampleThroughput)->Unit(benchmark::kMillisecond);

// Alias rejection per tone: the level at which each tone above 8 kHz folds into 0-8 kHz, and
// the level of a speech-band tone, for ours and for sox on the same input.
void BM_AliasRejectionAgainstSox(benchmark::State& state) {
  const double hz = static_cast<double>(state.range(0));
  const auto input = stereo_tone(hz, kSeconds);
  double ours_db = 0, sox_db = 0, ours_x = 0, sox_x = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_seconds();
    const auto mine = ours(input);
    const double cpu = thread_cpu_seconds() - t0;
    ours_db = std::max(db(goertzel(mine, folded(hz), 16000.0)), kOneStepDb);
    ours_x = kSeconds / cpu;
    const auto theirs = sox(input);
    if (!theirs.ok) {
      state.SkipWithError("sox did not run (is it installed?)");
      return;
    }
    sox_db = db(goertzel(theirs.output, folded(hz), 16000.0));
    sox_x = theirs.cpu_seconds > 0 ? kSeconds / theirs.cpu_seconds : 0;
  }
  state.counters["heard_at_hz"] = folded(hz);
  state.counters["ours_db"] = ours_db;
  state.counters["sox_db"] = sox_db;
  state.counters["ours_minus_sox_db"] = ours_db - sox_db;
  state.counters["ours_x_realtime"] = ours_x;
  state.counters["sox_x_realtime"] = sox_x;
  state.counters["speed_ratio"] = sox_x > 0 ? ours_x / sox_x : 0;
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
