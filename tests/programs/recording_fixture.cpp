// Makes a stored recording as a capture leaves it, fast enough for tests of long meetings: one
// five-second segment per source encoded by the real encoder (a tone), copied under the next
// segment numbers until the length is reached, then joined by the real joiner into sys.opus and
// mic.opus. Usage: recording_fixture <session folder> <seconds, a multiple of 5>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "capture/encoding.hpp"
#include "capture/remux.hpp"
#include "util/channel.hpp"

namespace {

namespace fs = std::filesystem;
namespace encoding = murlowen::capture::encoding;

constexpr std::size_t kSegmentFrames = encoding::kFrameSamples * encoding::kPacketsPerSegment;

// Five seconds of a stereo tone at `hz`, in the blocks a capture hands to its encoder.
bool encode_seed(const fs::path& folder, const std::string& stem, double hz) {
  auto [tx, rx] = murlowen::util::channel<std::vector<float>>();
  constexpr std::size_t kBlock = 960;
  for (std::size_t at = 0; at < kSegmentFrames; at += kBlock) {
    std::vector<float> block(kBlock * 2);
    for (std::size_t i = 0; i < kBlock; ++i) {
      const double t = static_cast<double>(at + i) / encoding::kSampleRate;
      const auto v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * t));
      block[2 * i] = block[2 * i + 1] = v;
    }
    tx.send(std::move(block));
  }
  tx.reset();
  auto stats = encoding::encoder_worker(std::move(rx), folder / stem, stem);
  if (!stats || stats->segments != 1) {
    std::fprintf(stderr, "recording_fixture: could not encode the %s seed\n", stem.c_str());
    return false;
  }
  return true;
}

bool make_source(const fs::path& folder, const std::string& stem, double hz, long segments) {
  if (!encode_seed(folder, stem, hz)) return false;
  const fs::path seed = encoding::segment_path(folder / stem, 0);
  for (long i = 1; i < segments; ++i) {
    fs::copy_file(seed, encoding::segment_path(folder / stem, static_cast<std::uint64_t>(i)));
  }
  auto joined = encoding::remux_segments_into_single_stream(folder, stem);
  if (!joined) {
    std::fprintf(stderr, "recording_fixture: %s\n", joined.error().chain().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: recording_fixture <session folder> <seconds>\n");
    return 2;
  }
  const fs::path folder = argv[1];
  const long seconds = std::strtol(argv[2], nullptr, 10);
  if (seconds <= 0 || seconds % 5 != 0) {
    std::fprintf(stderr, "recording_fixture: the length must be a positive multiple of 5 s\n");
    return 2;
  }
  fs::create_directories(folder);
  const long segments = seconds / 5;
  return make_source(folder, "sys", 440, segments) && make_source(folder, "mic", 660, segments) ? 0
                                                                                                : 1;
}
