#include "capture/encoding.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "clean_opus.hpp"
#include "ogg_inspect.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "version.hpp"

namespace murlowen::capture::encoding {
namespace {

namespace fs = std::filesystem;
using testing::decode_opus;
using testing::inspect_ogg;
using testing::stereo_tone;
using testing::TempDir;

// Feeds `signal` in blocks of the given sizes (cycled), closes the channel and runs the worker on
// this thread, as the capture's encoder thread would.
util::Result<EncodingStats> encode(const std::vector<float>& signal, const fs::path& base,
                                   std::vector<std::size_t> block_sizes = {2048}) {
  auto [tx, rx] = util::channel<std::vector<float>>();
  std::size_t offset = 0;
  for (std::size_t k = 0; offset < signal.size(); ++k) {
    const std::size_t size = std::min(block_sizes[k % block_sizes.size()], signal.size() - offset);
    tx.send(std::vector<float>(signal.begin() + static_cast<std::ptrdiff_t>(offset),
                               signal.begin() + static_cast<std::ptrdiff_t>(offset + size)));
    offset += size;
  }
  tx.send({});
  tx.reset();
  return encoder_worker(std::move(rx), base, "sys");
}

std::vector<fs::path> opus_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Every segment must be a complete, independently playable stream that plays exactly its own
// packets' audio: one packet more, the closing one, brings out the codec's delayed samples.
void expect_valid_segment(const fs::path& path, std::uint64_t packets) {
  testing::expect_clean_opus(path, packets + 1, packets * kFrameSamples);
  const auto info = inspect_ogg(path);
  ASSERT_GE(info.packets.size(), 2u);
  EXPECT_EQ(info.packets[1].data, opus_tags());
  EXPECT_EQ(decode_opus(path).vendor, std::string("murlowen/") + config::kAppVersion);
}

TEST(OpusHeaders, ExactBytes) {
  const std::vector<std::uint8_t> head = {'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1, 2,
                                          0x38, 0x01, 0x80, 0xBB, 0,   0,   0,   0,   0};
  EXPECT_EQ(opus_head(312), head);
  const std::string vendor = std::string("murlowen/") + config::kAppVersion;
  const auto tags = opus_tags();
  ASSERT_EQ(tags.size(), 16 + vendor.size());
  EXPECT_EQ(std::string(tags.begin(), tags.begin() + 8), "OpusTags");
  EXPECT_EQ(tags[8], vendor.size());
  EXPECT_EQ(std::string(tags.begin() + 12, tags.begin() + 12 + vendor.size()), vendor);
  EXPECT_EQ(std::vector<std::uint8_t>(tags.end() - 4, tags.end()),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

struct BoundaryCase {
  std::uint64_t packets;
  std::size_t tail_floats;  // under one frame: never encoded
  std::uint64_t segments;
  std::uint64_t last_segment_packets;
};

class SegmentBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(SegmentBoundaries, SplitsIntoCompletePlayableSegments) {
  const auto c = GetParam();
  TempDir tmp;
  const auto signal = stereo_tone(c.packets * kFrameSamples + c.tail_floats / 2);
  ::testing::internal::CaptureStdout();
  auto stats = encode(signal, tmp.path() / "sys", {4096, 0, 333, 1920, 17});
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(stats) << stats.error().chain();
  EXPECT_EQ(stats->segments, c.segments);
  const std::uint64_t closing = c.segments > 0 ? 1 : 0;  // the packet of silence at the end
  EXPECT_EQ(stats->packets, c.packets + closing);
  EXPECT_EQ(stats->samples, c.packets * kFrameSamples);

  const auto files = opus_files(tmp.path());
  ASSERT_EQ(files.size(), c.segments);
  std::uint64_t bytes = 0;
  std::vector<std::uint32_t> serials;
  for (std::uint64_t i = 0; i < c.segments; ++i) {
    EXPECT_EQ(files[i].filename(), fmt::format("sys-{:06}.opus", i));
    const auto expected = i + 1 == c.segments ? c.last_segment_packets : kPacketsPerSegment;
    expect_valid_segment(files[i], expected);
    const auto info = inspect_ogg(files[i]);
    serials.push_back(info.pages.front().serial);
    for (std::size_t k = 2; k + 1 < info.packets.size(); ++k) bytes += info.packets[k].data.size();
    if (i + 1 < c.segments) {
      // A full segment closes with the next one's first packet, which is counted there.
      EXPECT_EQ(info.packets.back().data, inspect_ogg(files[i + 1]).packets[2].data);
    } else {
      bytes += info.packets.back().data.size();
    }
  }
  EXPECT_EQ(stats->bytes, bytes);
  if (c.segments == 0) {
    EXPECT_EQ(out, "[sys] No samples received — skipping segment files.\n");
  } else {
    EXPECT_EQ(out, fmt::format("[sys] Encoding done: {} segments, {} packets, {} bytes, {:.2f}s\n",
                               c.segments, c.packets + closing, bytes, c.packets * 960 / 48000.0));
  }
}

INSTANTIATE_TEST_SUITE_P(Packets, SegmentBoundaries,
                         ::testing::Values(BoundaryCase{0, 0, 0, 0}, BoundaryCase{0, 1919, 0, 0},
                                           BoundaryCase{1, 960, 1, 1}, BoundaryCase{249, 0, 1, 249},
                                           BoundaryCase{250, 0, 1, 250}, BoundaryCase{251, 2, 2, 1},
                                           BoundaryCase{1000, 1000, 4, 250}));

TEST(Encoder, SegmentsDecodeToTheInputSignal) {
  TempDir tmp;
  const auto signal = stereo_tone(600 * kFrameSamples);
  ::testing::internal::CaptureStdout();
  auto stats = encode(signal, tmp.path() / "mic", {1024 * 2});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(stats);
  // Concatenated segment audio is the input, each segment exactly its own 5 s.
  std::vector<float> decoded;
  for (const auto& file : opus_files(tmp.path())) {
    const auto d = decode_opus(file);
    ASSERT_TRUE(d.ok);
    decoded.insert(decoded.end(), d.pcm.begin(), d.pcm.end());
  }
  ASSERT_EQ(decoded.size(), signal.size());
  EXPECT_GT(testing::best_correlation(signal, decoded, 0), 0.9);
  EXPECT_GT(testing::best_correlation(signal, decoded, 1), 0.9);
}

// What the file of a segment still being written holds: audio packets on whole pages, and whether
// it already ends its stream.
struct OnDisk {
  std::uint64_t packets = 0;
  bool ended = false;
};

OnDisk on_disk(const fs::path& path) {
  const auto info = inspect_ogg(path);
  OnDisk out;
  for (const auto& packet : info.packets) {
    if (packet.eos) out.ended = true;
    if (!packet.data.empty() && packet.data != opus_head(encoder_lookahead()) &&
        packet.data != opus_tags()) {
      ++out.packets;
    }
  }
  return out;
}

// An encoder thread fed by the test; its input closes and the thread is joined however the test
// ends.
class RunningEncoder {
 public:
  explicit RunningEncoder(const fs::path& base) {
    auto [tx, rx] = util::channel<std::vector<float>>();
    input_ = std::move(tx);
    thread_ = std::thread([rx = std::move(rx), base]() mutable {
      EXPECT_TRUE(encoder_worker(std::move(rx), base, "sys"));
    });
  }
  ~RunningEncoder() { finish(); }
  void send(std::vector<float> block) { input_.send(std::move(block)); }
  void finish() {
    input_.reset();
    if (thread_.joinable()) thread_.join();
  }

 private:
  util::Sender<std::vector<float>> input_;
  std::thread thread_;
};

// A crash loses at most the last second of the open segment: every 50 packets reach the file as
// they are encoded, readable and decodable, while the encoder keeps the segment open.
TEST(Encoder, TheOpenSegmentReachesTheFileEverySecond) {
  TempDir tmp;
  const auto signal = stereo_tone(400 * kFrameSamples);
  auto frames = [&](std::size_t from, std::size_t to) {
    return std::vector<float>(signal.begin() + static_cast<std::ptrdiff_t>(from * kFrameFloats),
                              signal.begin() + static_cast<std::ptrdiff_t>(to * kFrameFloats));
  };
  RunningEncoder encoder(tmp.path() / "sys");
  const auto first = tmp.path() / "sys-000000.opus";
  const auto second = tmp.path() / "sys-000001.opus";

  encoder.send(frames(0, 30));
  encoder.send(frames(30, 170));
  ASSERT_TRUE(testing::wait_until([&] { return on_disk(first).packets == 150; }));
  EXPECT_FALSE(inspect_ogg(first).damaged);
  const auto open = decode_opus(first);
  ASSERT_TRUE(open.ok) << open.error;
  // Not ended yet: what the packets on disk decode to, less the codec's delay.
  const std::int64_t played = 150 * 960 - encoder_lookahead();
  EXPECT_EQ(open.pcm_total, played);
  EXPECT_EQ(open.pcm.size(), static_cast<std::size_t>(played) * kChannels);
  EXPECT_GT(testing::best_correlation(frames(0, 150), open.pcm, 0), 0.9);

  // A full segment waits for the next frame to be closed; its last second is on disk meanwhile.
  encoder.send(frames(170, 250));
  ASSERT_TRUE(testing::wait_until([&] { return on_disk(first).packets == 250; }));
  EXPECT_FALSE(on_disk(first).ended);
  encoder.send(frames(250, 320));
  ASSERT_TRUE(testing::wait_until([&] { return on_disk(second).packets == 50; }));
  expect_valid_segment(first, 250);

  ::testing::internal::CaptureStdout();  // the encoder's summary line at its end
  encoder.finish();
  ::testing::internal::GetCapturedStdout();
  expect_valid_segment(second, 70);
}

TEST(Encoder, SerialsDifferBetweenSegments) {
  TempDir tmp;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(encode(stereo_tone(500 * kFrameSamples), tmp.path() / "sys"));
  ::testing::internal::GetCapturedStdout();
  const auto a = inspect_ogg(tmp.path() / "sys-000000.opus").pages.front().serial;
  const auto b = inspect_ogg(tmp.path() / "sys-000001.opus").pages.front().serial;
  EXPECT_NE(a, b);
}

TEST(Encoder, MissingFolderFailsWithTheSegmentContext) {
  TempDir tmp;
  const auto base = tmp.path() / "absent" / "sys";
  auto stats = encode(stereo_tone(960), base);
  ASSERT_FALSE(stats);
  const auto& texts = stats.error().texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "[sys] Failed to open segment 0");
  EXPECT_EQ(texts[1],
            "Failed to create segment file: " + (base.parent_path() / "sys-000000.opus").string());
  EXPECT_EQ(texts[2], "No such file or directory");
}

TEST(SegmentNames, FromTheBasePath) {
  struct Case {
    fs::path base;
    std::uint64_t index;
    fs::path expected;
  };
  const std::string bad_utf8 = std::string("s\xff");
  const Case cases[] = {
      {"/x/sys", 0, "/x/sys-000000.opus"},
      {"/x/mic", 12, "/x/mic-000012.opus"},
      {"/x/sys", 1234567, "/x/sys-1234567.opus"},
      {fs::path("/x") / bad_utf8, 3, "/x/segment-000003.opus"},
      {"sys", 1, "./sys-000001.opus"},
      {"/x/", 0, "/x/segment-000000.opus"},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_path(c.base, c.index), c.expected) << c.base;
}

TEST(Encoder, NonUtf8BaseNameWritesGenericSegments) {
  TempDir tmp;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(encode(stereo_tone(960), tmp.path() / std::string("s\xff")));
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(tmp.path() / "segment-000000.opus"));
}

}  // namespace
}  // namespace murlowen::capture::encoding
