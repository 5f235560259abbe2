#include "capture/remux.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "capture/encoding.hpp"
#include "capture/storage.hpp"
#include "ogg_inspect.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "tone_segments.hpp"

namespace murlowen::capture::encoding {
namespace {

namespace fs = std::filesystem;
using testing::decode_opus;
using testing::inspect_ogg;
using testing::read_file;
using testing::record_tone_segments;
using testing::stereo_tone;
using testing::TempDir;
using testing::write_file;

// Real Opus packets of a tone.
std::vector<std::vector<std::uint8_t>> opus_packets(std::size_t count) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  const auto tone = stereo_tone(count * 960);
  std::vector<std::vector<std::uint8_t>> out;
  std::uint8_t buffer[1024];
  for (std::size_t i = 0; i < count; ++i) {
    const int n = opus_encode_float(enc, tone.data() + i * 1920, 960, buffer, 1024);
    out.emplace_back(buffer, buffer + n);
  }
  opus_encoder_destroy(enc);
  return out;
}

// A segment whose audio pages hold `per_page` packets each, so damage can hit a later page.
void write_paged_segment(const fs::path& path, std::size_t packets, std::size_t per_page) {
  ogg_stream_state os;
  ogg_stream_init(&os, 1234);
  std::string bytes;
  auto drain = [&](bool flush) {
    ogg_page page;
    while ((flush ? ogg_stream_flush(&os, &page) : 0) != 0) {
      bytes.append(reinterpret_cast<char*>(page.header), static_cast<std::size_t>(page.header_len));
      bytes.append(reinterpret_cast<char*>(page.body), static_cast<std::size_t>(page.body_len));
    }
  };
  std::int64_t packetno = 0;
  auto put = [&](std::vector<std::uint8_t> data, std::int64_t granule, bool eos) {
    ogg_packet p{};
    p.packet = data.data();
    p.bytes = static_cast<long>(data.size());
    p.b_o_s = packetno == 0;
    p.e_o_s = eos;
    p.granulepos = granule;
    p.packetno = packetno++;
    ogg_stream_packetin(&os, &p);
  };
  put(opus_head(), 0, false);
  drain(true);
  put(opus_tags(), 0, false);
  drain(true);
  const auto audio = opus_packets(packets);
  for (std::size_t i = 0; i < packets; ++i) {
    put(audio[i], static_cast<std::int64_t>((i + 1) * 960), false);
    if ((i + 1) % per_page == 0) drain(true);
  }
  put({}, static_cast<std::int64_t>(packets * 960), true);
  drain(true);
  ogg_stream_clear(&os);
  write_file(path, bytes);
}

// The join's printed line; its outcome goes to `result` and what it counted to `counted`.
std::string join(const fs::path& dir, const std::string& stem, util::Result<void>* result,
                 JoinedStream* counted = nullptr) {
  ::testing::internal::CaptureStdout();
  auto joined = remux_segments_into_single_stream(dir, stem);
  if (joined) {
    *result = {};
    if (counted != nullptr) *counted = *joined;
  } else {
    *result = std::move(joined).error();
  }
  return ::testing::internal::GetCapturedStdout();
}

// The joined file: one serial, first page flagged, one end-of-stream packet on the last page,
// granules rising by 960 per audio packet, and it decodes to exactly that many samples.
void expect_joined(const fs::path& file, std::uint64_t audio_packets) {
  SCOPED_TRACE(file.string());
  const auto info = inspect_ogg(file);
  ASSERT_FALSE(info.damaged);
  ASSERT_FALSE(info.pages.empty());
  std::int64_t last_granule = 0;
  std::uint64_t completed = 0;
  for (std::size_t i = 0; i < info.pages.size(); ++i) {
    const auto& page = info.pages[i];
    EXPECT_EQ(page.serial, info.pages.front().serial);
    EXPECT_EQ(page.bos, i == 0);
    EXPECT_EQ(page.eos, i + 1 == info.pages.size());
    completed += static_cast<std::uint64_t>(page.packets_completed);
    if (i >= 2) {
      // Granule of a page = audio packets completed so far × 960 (the end packet adds none).
      const std::uint64_t audio_so_far = std::min<std::uint64_t>(completed - 2, audio_packets);
      EXPECT_EQ(page.granule, static_cast<std::int64_t>(audio_so_far * 960));
      EXPECT_GE(page.granule, last_granule);
      last_granule = page.granule;
    }
  }
  const auto eos_count = std::count_if(info.packets.begin(), info.packets.end(),
                                       [](const auto& p) { return p.data.empty(); });
  EXPECT_EQ(eos_count, 1);
  ASSERT_EQ(info.packets.size(), audio_packets + 3);
  EXPECT_EQ(info.packets[0].data, opus_head());
  EXPECT_EQ(info.packets[1].data, opus_tags());
  EXPECT_TRUE(info.packets.back().eos);
  const auto decoded = decode_opus(file);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.links, 1);
  EXPECT_EQ(decoded.pcm_total, static_cast<std::int64_t>(audio_packets * 960));
}

TEST(SegmentSortKey, NumbersAfterTheLastDash) {
  const std::uint64_t last = ~std::uint64_t{0};
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"/d/sys-000000.opus", 0},
      {"/d/sys-000010.opus", 10},
      {"/d/sys-1234567.opus", 1234567},
      {"/d/sys-+7.opus", 7},
      {"/d/sys-final.opus", last},
      {"/d/sys-.opus", last},
      {"/d/sys-1x.opus", last},
      {"/d/sys--3.opus", 3},
      {"/d/sys-99999999999999999999.opus", last},
      {"/d/sys-18446744073709551614.opus", last - 1},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(segment_sort_key(path), key) << path;
}

TEST(Remux, ThreeFullSegmentsAndAPartialOneJoinInOrder) {
  TempDir tmp;
  record_tone_segments(tmp.path(), "sys", 830);  // 250 + 250 + 250 + 80
  util::Result<void> result;
  JoinedStream counted;
  const std::string out = join(tmp.path(), "sys", &result, &counted);
  ASSERT_TRUE(result) << result.error().chain();
  expect_joined(tmp.path() / "sys.opus", 830);
  // What the join counts is what the joined file holds: the figures a recovered meeting shows.
  EXPECT_EQ(counted.segments, 4u);
  EXPECT_EQ(counted.packets, 830u);
  std::uint64_t audio_bytes = 0;
  const auto packets = inspect_ogg(tmp.path() / "sys.opus").packets;
  for (std::size_t i = 2; i + 1 < packets.size(); ++i) audio_bytes += packets[i].data.size();
  EXPECT_EQ(counted.bytes, audio_bytes);
  EXPECT_EQ(out, fmt::format("[remux] sys: 4 segments → {} (16.60s)\n",
                             (tmp.path() / "sys.opus").string()));
  // The segments stay; the joined audio is the segments' audio back to back.
  std::vector<float> concatenated;
  for (int i = 0; i < 4; ++i) {
    const auto d = decode_opus(tmp.path() / fmt::format("sys-{:06}.opus", i));
    concatenated.insert(concatenated.end(), d.pcm.begin(), d.pcm.end());
  }
  const auto joined = decode_opus(tmp.path() / "sys.opus");
  ASSERT_EQ(joined.pcm.size(), concatenated.size());
  EXPECT_GT(testing::best_correlation(stereo_tone(830 * 960), joined.pcm, 0), 0.9);
}

TEST(Remux, NumericOrderAndUnnumberedLast) {
  TempDir tmp;
  // 12 numbered segments with different packet counts so the order shows in the joined stream.
  for (int i = 0; i < 12; ++i) {
    write_paged_segment(tmp.path() / fmt::format("sys-{:06}.opus", i), 2 + i, 100);
  }
  write_paged_segment(tmp.path() / "sys-final.opus", 1, 100);
  record_tone_segments(tmp.path(), "mic", 10);  // other stem: not joined into sys
  util::Result<void> result;
  const std::string out = join(tmp.path(), "sys", &result);
  ASSERT_TRUE(result);
  std::uint64_t total = 1;
  for (int i = 0; i < 12; ++i) total += 2 + i;
  expect_joined(tmp.path() / "sys.opus", total);
  EXPECT_NE(out.find("[remux] sys: 13 segments"), std::string::npos) << out;
  // Segment k contributed 2 + k packets, in index order: check where each run starts by bytes.
  const auto joined = inspect_ogg(tmp.path() / "sys.opus");
  std::size_t at = 2;
  for (int i = 0; i < 12; ++i) {
    const auto seg = inspect_ogg(tmp.path() / fmt::format("sys-{:06}.opus", i));
    for (std::size_t k = 2; k + 1 < seg.packets.size(); ++k, ++at) {
      ASSERT_EQ(joined.packets[at].data, seg.packets[k].data) << "segment " << i;
    }
  }
}

TEST(Remux, JoiningTwiceRewritesFromTheSegments) {
  TempDir tmp;
  record_tone_segments(tmp.path(), "mic", 300);
  util::Result<void> result;
  join(tmp.path(), "mic", &result);
  ASSERT_TRUE(result);
  const std::string first = read_file(tmp.path() / "mic.opus");
  const std::string out = join(tmp.path(), "mic", &result);
  ASSERT_TRUE(result);
  EXPECT_NE(out.find("mic: 2 segments"), std::string::npos) << out;
  expect_joined(tmp.path() / "mic.opus", 300);
  EXPECT_EQ(read_file(tmp.path() / "mic.opus").size(), first.size());
}

TEST(Remux, NoSegmentsWritesNothing) {
  TempDir tmp;
  write_file(tmp.path() / "mic-000000.opus", "x");
  util::Result<void> result;
  EXPECT_EQ(join(tmp.path(), "sys", &result), "");
  EXPECT_TRUE(result);
  EXPECT_FALSE(fs::exists(tmp.path() / "sys.opus"));
  EXPECT_EQ(join(tmp.path() / "absent", "sys", &result), "");
  EXPECT_TRUE(result);
}

// Byte offset of the n-th page (from 0) of a file.
std::size_t page_offset(const std::string& bytes, int n) {
  std::size_t at = 0;
  for (int found = -1;; ++at) {
    at = bytes.find("OggS", at);
    if (at == std::string::npos) return bytes.size();
    if (++found == n) return at;
  }
}

enum class Damage { Missing, DanglingLink, Empty, TruncatedInPage, CorruptPage };

struct DamageCase {
  const char* name;
  Damage damage;
  int page;      // the page hit, for the two page damages
  bool counted;  // still counted among the segments found
};

class RemuxDamage : public ::testing::TestWithParam<DamageCase> {};

// Segment 1 of three (120 packets each, small pages) is damaged; the packets of the pages before
// the damage are kept, and segment 2 still follows in full.
TEST_P(RemuxDamage, KeepsWhatCanBeReadAndGoesOn) {
  const auto& c = GetParam();
  TempDir tmp;
  for (int i = 0; i < 3; ++i) {
    write_paged_segment(tmp.path() / fmt::format("sys-{:06}.opus", i), 120, 20);
  }
  const fs::path victim = tmp.path() / "sys-000001.opus";
  const auto before = inspect_ogg(victim);
  std::uint64_t kept = 0;
  std::string bytes = read_file(victim);
  switch (c.damage) {
    case Damage::Missing:
      fs::remove(victim);
      break;
    case Damage::DanglingLink:
      fs::remove(victim);
      fs::create_symlink(tmp.path() / "nowhere", victim);
      break;
    case Damage::Empty:
      write_file(victim, "");
      break;
    case Damage::TruncatedInPage:
    case Damage::CorruptPage:
      ASSERT_LT(c.page + 1, static_cast<int>(before.pages.size()));
      for (int p = 2; p < c.page; ++p) kept += before.pages[p].packets_completed;
      if (c.damage == Damage::TruncatedInPage) {
        write_file(victim, bytes.substr(0, page_offset(bytes, c.page) + 40));
      } else {
        bytes[page_offset(bytes, c.page) + 70] ^= 0x5a;
        write_file(victim, bytes);
      }
      break;
  }
  util::Result<void> result;
  const std::string out = join(tmp.path(), "sys", &result);
  ASSERT_TRUE(result) << result.error().chain();
  expect_joined(tmp.path() / "sys.opus", 240 + kept);
  EXPECT_NE(out.find(fmt::format("sys: {} segments", c.counted ? 3 : 2)), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemuxDamage,
    ::testing::Values(DamageCase{"missing", Damage::Missing, 0, false},
                      DamageCase{"dangling_link", Damage::DanglingLink, 0, true},
                      DamageCase{"empty_file", Damage::Empty, 0, true},
                      DamageCase{"truncated_in_first_audio_page", Damage::TruncatedInPage, 2, true},
                      DamageCase{"truncated_in_third_audio_page", Damage::TruncatedInPage, 4, true},
                      DamageCase{"corrupt_second_audio_page", Damage::CorruptPage, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Where a crash cut the open segment off: inside page `page` (0 and 1 the headers, 2 to 6 the
// audio pages of 50 packets each, 7 the end-of-stream page), `into` bytes into it.
struct CutCase {
  const char* name;
  int page;
  std::size_t into;
  std::uint64_t kept;       // audio packets on the whole pages before the cut
  bool after_full_segment;  // false: the recording's only segment, shorter than 5 s
};

class RemuxCutOff : public ::testing::TestWithParam<CutCase> {};

// The program died while it wrote the last segment: the join keeps every audio packet on its whole
// pages, ends the stream itself and the joined file plays for exactly that long.
TEST_P(RemuxCutOff, JoinsTheWholePagesOfTheLastSegment) {
  const auto& c = GetParam();
  TempDir tmp;
  const std::uint64_t before = c.after_full_segment ? kPacketsPerSegment : 0;
  record_tone_segments(tmp.path(), "sys", before + kPacketsPerSegment);
  const fs::path victim = tmp.path() / fmt::format("sys-{:06}.opus", before > 0 ? 1 : 0);
  const auto pages = inspect_ogg(victim).pages;
  ASSERT_EQ(pages.size(), 8u) << "the encoder's pages of a full segment";
  std::size_t cut = c.into;
  for (int p = 0; p < c.page; ++p) cut += pages[p].bytes;
  write_file(victim, read_file(victim).substr(0, cut));

  util::Result<void> result;
  JoinedStream counted;
  const std::string out = join(tmp.path(), "sys", &result, &counted);
  ASSERT_TRUE(result) << result.error().chain();
  const std::uint64_t total = before + c.kept;
  EXPECT_EQ(counted.packets, total);
  expect_joined(tmp.path() / "sys.opus", total);
  EXPECT_NE(out.find(fmt::format("({:.2f}s)", total * 960 / 48000.0)), std::string::npos) << out;
  const auto joined = decode_opus(tmp.path() / "sys.opus");
  ASSERT_EQ(joined.pcm.size(), total * kFrameFloats);
  EXPECT_GT(testing::best_correlation(stereo_tone(total * 960), joined.pcm, 1), 0.9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemuxCutOff,
    ::testing::Values(CutCase{"inside_the_comment_header", 1, 10, 0, true},
                      CutCase{"after_the_headers", 2, 0, 0, true},
                      CutCase{"inside_an_audio_page_header", 3, 5, 50, true},
                      CutCase{"inside_an_audio_page_body", 4, 200, 100, true},
                      CutCase{"after_the_last_audio_page", 7, 0, 250, true},
                      CutCase{"inside_the_end_page", 7, 20, 250, true},
                      CutCase{"short_recording_after_its_first_second", 3, 0, 50, false},
                      CutCase{"short_recording_inside_a_page", 5, 300, 150, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Remux, NothingReadableLeavesOnlyTheEndPacket) {
  TempDir tmp;
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "sys-000000.opus");
  util::Result<void> result;
  const std::string out = join(tmp.path(), "sys", &result);
  ASSERT_TRUE(result);
  EXPECT_NE(out.find("sys: 1 segments → "), std::string::npos);
  EXPECT_NE(out.find("(0.00s)"), std::string::npos);
  const auto info = inspect_ogg(tmp.path() / "sys.opus");
  ASSERT_EQ(info.packets.size(), 1u);
  EXPECT_TRUE(info.packets[0].data.empty());
  EXPECT_EQ(info.pages.back().granule, 0);
  EXPECT_TRUE(info.pages.back().eos);
}

TEST(Remux, OutputThatCannotBeCreated) {
  TempDir tmp;
  record_tone_segments(tmp.path(), "sys", 5);
  fs::create_directory(tmp.path() / "sys.opus");
  util::Result<void> result;
  join(tmp.path(), "sys", &result);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "Failed to create remux output: " + (tmp.path() / "sys.opus").string());
  EXPECT_EQ(result.error().cause(), "Is a directory");
}

// The disk fills during the join: no partial joined file is left to hide the segments, which stay
// the recording.
TEST(Remux, FullDiskLeavesTheSegmentsAsTheRecording) {
  testing::SmallDisk disk(2 << 20);
  record_tone_segments(disk.path(), "sys", 2000);  // 40 s: eight segments of about 20 KB
  disk.leave_room(32 * 1024);
  util::Result<void> result;
  join(disk.path(), "sys", &result);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().cause(), disk.full_text()) << result.error().chain();
  EXPECT_TRUE(result.error().message().starts_with("remux: ")) << result.error().chain();
  EXPECT_FALSE(fs::exists(disk.path() / "sys.opus"));
  EXPECT_FALSE(fs::exists(disk.path() / "sys.opus.partial"));
  auto listed = storage::list_audio_segments(disk.path());
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->sys.size(), 8u);
  for (const auto& segment : listed->sys) expect_joined(segment, 250);
}

}  // namespace
}  // namespace murlowen::capture::encoding
