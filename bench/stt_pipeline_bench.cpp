// Throughput of the transcription audio path (resampler, replay ring, frame channel) beside sox
// on the same audio, and the memory of a long session. Goal: at least 1,000x real time per core;
// the ring stays bounded.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "reference.hpp"
#include "speech_like.hpp"
#include "stt/frame_channel.hpp"
#include "stt/resample.hpp"
#include "stt/ring.hpp"

namespace {

using namespace murlowen::stt;
namespace bench = murlowen::bench;
namespace fs = std::filesystem;

// A minute of speech-like sound in 10 ms blocks of 48 kHz stereo, as capture delivers them.
std::vector<std::vector<float>> speech_minute() {
  const auto audio = bench::to_stereo(bench::speech_like_mono(60));
  std::vector<std::vector<float>> blocks;
  for (std::size_t at = 0; at + 960 <= audio.size(); at += 960) {
    blocks.emplace_back(audio.begin() + static_cast<std::ptrdiff_t>(at),
                        audio.begin() + static_cast<std::ptrdiff_t>(at + 960));
  }
  return blocks;
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Takes every queued frame on the receiving side, as the session loop does; returns how many.
std::size_t drain(boost::asio::io_context& io, FrameReceiver& receiver) {
  std::size_t frames = 0;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (;;) {
          auto got = co_await receiver.recv_until(std::chrono::steady_clock::now());
          if (got.status != FrameReceiver::Status::Frame) co_return;
          ++frames;
        }
      },
      boost::asio::detached);
  io.run();
  io.restart();
  return frames;
}

// Resampler, ring push and frame channel, as the audio pump does them, with the frames read on
// the other side, beside sox doing the path's one piece of signal work (the same conversion to
// 16 kHz mono s16) on the same minute of speech-like sound. Both read it from the same raw file;
// sox also writes its output file and starts a process (about 1 % of a round), while ours hands
// its frames to the ring and the channel, which have no outside counterpart. Figures are seconds
// of audio per second of CPU.
void BM_AudioPathAgainstSox(benchmark::State& state) {
  constexpr std::size_t kSeconds = 60;
  const fs::path dir =
      fs::temp_directory_path() / ("murlowen-path-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream raw(dir / "in.f32", std::ios::binary);
    for (const auto& block : speech_minute()) {
      raw.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * sizeof(float)));
    }
  }
  const bool reference = bench::installed("sox");
  const auto command =
      bench::sox_to_transcription_format((dir / "in.f32").string(), (dir / "out.s16").string());
  boost::asio::io_context io;
  auto [sender, receiver] = frame_channel(io.get_executor());
  resample::Resampler resampler;
  ring::AudioRing ring(ring::kSessionRingBytes);
  std::size_t frames = 0, blocks = 0;
  std::vector<float> block(960);
  std::vector<double> ours_x, ref_x, ratio;
  for (auto _ : state) {
    const double cpu0 = bench::thread_cpu_seconds();
    std::FILE* raw = std::fopen((dir / "in.f32").c_str(), "rb");
    if (raw == nullptr) return state.SkipWithError("cannot read the audio file");
    for (std::size_t n = 0; (n = std::fread(block.data(), sizeof(float), 960, raw)) > 0;) {
      for (auto& frame : resampler.push({block.data(), n})) {
        ring.push(frame);
        sender.send(std::move(frame));
      }
      // The session loop takes the frames as they come, about once a second here.
      if (++blocks % 100 == 0) frames += drain(io, receiver);
    }
    frames += drain(io, receiver);
    std::fclose(raw);
    ours_x.push_back(static_cast<double>(kSeconds) / (bench::thread_cpu_seconds() - cpu0));
    if (!reference) continue;
    const auto run = bench::run_child(command);
    if (!run.ok) {
      state.SkipWithError("sox failed on the reference audio");
      break;
    }
    ref_x.push_back(static_cast<double>(kSeconds) / run.cpu_seconds);
    ratio.push_back(ours_x.back() / ref_x.back());
  }
  fs::remove_all(dir);
  benchmark::DoNotOptimize(frames);
  state.counters["ring_bytes"] = static_cast<double>(ring.total_bytes());
  state.counters["ours_x_cpu"] = bench::median(ours_x);
  state.counters["load"] = bench::load_average();
  if (!reference) return bench::report_missing("sox", "sox");
  state.counters["sox_x_cpu"] = bench::median(ref_x);
  state.counters["ratio"] = bench::median(ratio);
}
BENCHMARK(BM_AudioPathAgainstSox)->Iterations(7)->Unit(benchmark::kMillisecond);

// Two hours of audio at full speed through the same path: the ring stays at 960,000 bytes and
// the peak resident size stays flat.
void BM_TwoHoursMemory(benchmark::State& state) {
  for (auto _ : state) {
    boost::asio::io_context io;
    auto [sender, receiver] = frame_channel(io.get_executor());
    resample::Resampler resampler;
    ring::AudioRing ring(ring::kSessionRingBytes);
    const auto minute = speech_minute();
    long rss_after_first_minute = 0;
    for (std::size_t second = 0; second < 2 * 3600; ++second) {
      for (std::size_t b = 0; b < 100; ++b) {
        for (auto& frame : resampler.push(minute[(second % 60) * 100 + b])) {
          ring.push(frame);
          sender.send(std::move(frame));
        }
      }
      // The session loop keeps up with the audio.
      drain(io, receiver);
      if (second == 60) rss_after_first_minute = peak_rss_kib();
    }
    state.counters["ring_bytes"] = static_cast<double>(ring.total_bytes());
    state.counters["peak_rss_kib_1min"] = static_cast<double>(rss_after_first_minute);
    state.counters["peak_rss_kib_2h"] = static_cast<double>(peak_rss_kib());
  }
}
BENCHMARK(BM_TwoHoursMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
