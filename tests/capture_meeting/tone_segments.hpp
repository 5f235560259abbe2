#pragma once
// Recordings on disk for tests of what reads them: the real encoder's segments of a known tone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/encoding.hpp"
#include "ogg_inspect.hpp"
#include "util/channel.hpp"

namespace murlowen::testing {

// Runs the real encoder over `frames` 20 ms frames of `stereo_tone` into
// <dir>/<stem>-NNNNNN.opus, making `dir` if needed; the encoder's log stays out of the output.
inline void record_tone_segments(const std::filesystem::path& dir, const std::string& stem,
                                 std::size_t frames) {
  std::filesystem::create_directories(dir);
  auto [tx, rx] = util::channel<std::vector<float>>();
  tx.send(stereo_tone(frames * 960));
  tx.reset();
  ::testing::internal::CaptureStdout();
  auto stats = capture::encoding::encoder_worker(std::move(rx), dir / stem, stem);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(stats) << stats.error().chain();
}

}  // namespace murlowen::testing
