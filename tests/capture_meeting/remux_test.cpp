#include "capture/remux.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "capture/encoding.hpp"
#include "capture/storage.hpp"
#include "clean_opus.hpp"
#include "ogg_inspect.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "tone_segments.hpp"

namespace murlowen::capture::encoding {
namespace {

namespace fs = std::filesystem;
using testing::decode_opus;
using testing::expect_clean_opus;
using testing::inspect_ogg;
using testing::read_file;
using testing::record_tone_segments;
using testing::stereo_tone;
using testing::TempDir;
using testing::write_file;

// Real Opus packets of a tone, from one encoder as a capture makes them.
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

// The comment header of segments written before the version was in it.
std::vector<std::uint8_t> old_tags() {
  const std::string vendor = "murlowen/0.1";
  std::vector<std::uint8_t> out = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  out.insert(out.end(), {static_cast<std::uint8_t>(vendor.size()), 0, 0, 0});
  out.insert(out.end(), vendor.begin(), vendor.end());
  out.insert(out.end(), {0, 0, 0, 0});
  return out;
}

// A segment as the encoder wrote them before it set the pre-skip: pre-skip 0, granule positions
// counting the packets from 0, and an empty packet ending the stream. Its audio pages hold
// `per_page` packets each, so damage can hit a later page.
void write_old_segment(const fs::path& path, const std::vector<std::vector<std::uint8_t>>& audio,
                       std::size_t per_page) {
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
  put(opus_head(0), 0, false);
  drain(true);
  put(old_tags(), 0, false);
  drain(true);
  const std::size_t packets = audio.size();
  for (std::size_t i = 0; i < packets; ++i) {
    put(audio[i], static_cast<std::int64_t>((i + 1) * 960), false);
    if ((i + 1) % per_page == 0) drain(true);
  }
  put({}, static_cast<std::int64_t>(packets * 960), true);
  drain(true);
  ogg_stream_clear(&os);
  write_file(path, bytes);
}

void write_old_segment(const fs::path& path, std::size_t packets, std::size_t per_page) {
  write_old_segment(path, opus_packets(packets), per_page);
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

// The joined file of the encoder's segments of `frames` captured frames: their packets and the
// closing one, playing exactly those frames.
void expect_joined(const fs::path& file, std::uint64_t frames) {
  expect_clean_opus(file, frames + 1, frames * kFrameSamples);
}

// The joined file of segments written before the pre-skip was set: their `packets` as they were,
// playing all but the codec's delay at the start, which those files played as silence.
void expect_joined_old(const fs::path& file, std::uint64_t packets) {
  expect_clean_opus(file, packets, packets * kFrameSamples - encoder_lookahead());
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
  EXPECT_EQ(counted.packets, 831u);
  EXPECT_EQ(counted.samples, 830u * 960);
  std::uint64_t audio_bytes = 0;
  const auto packets = inspect_ogg(tmp.path() / "sys.opus").packets;
  for (std::size_t i = 2; i < packets.size(); ++i) audio_bytes += packets[i].data.size();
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

// The bytes a descriptor reads from its start.
std::string read_all(int fd) {
  std::string out;
  char buffer[16384];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

struct LengthCase {
  const char* name;
  std::size_t frames;
  std::uint64_t segments;
};

class JoinedLength : public ::testing::TestWithParam<LengthCase> {};

// Joined at the stop or in memory for the players, a recording of any length is one clean stream
// that plays exactly what was captured.
TEST_P(JoinedLength, EveryToolAcceptsItAndItPlaysWhatWasCaptured) {
  const auto& c = GetParam();
  TempDir tmp;
  record_tone_segments(tmp.path(), "sys", c.frames);
  util::Result<void> result;
  JoinedStream counted;
  join(tmp.path(), "sys", &result, &counted);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(counted.segments, c.segments);
  EXPECT_EQ(counted.samples, c.frames * kFrameSamples);
  EXPECT_EQ(count_segments(tmp.path(), "sys").samples, counted.samples);
  expect_joined(tmp.path() / "sys.opus", c.frames);
  const auto decoded = decode_opus(tmp.path() / "sys.opus");
  if (c.frames >= 500) {
    EXPECT_GT(testing::best_correlation(stereo_tone(c.frames * 960), decoded.pcm, 0, 0), 0.9)
        << "the pre-skip puts the audio where it was captured";
  }

  auto memory = join_in_memory(tmp.path() / "sys-000000.opus");
  ASSERT_TRUE(memory) << memory.error().chain();
  write_file(tmp.path() / "served.opus", read_all(memory->get()));
  expect_joined(tmp.path() / "served.opus", c.frames);
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinedLength,
                         ::testing::Values(LengthCase{"one_frame", 1, 1},
                                           LengthCase{"one_second_and_a_frame", 51, 1},
                                           LengthCase{"five_seconds", 250, 1},
                                           LengthCase{"five_seconds_and_a_frame", 251, 2},
                                           LengthCase{"a_minute", 3000, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

// Segments written before the pre-skip was set (which opusinfo faults) still join into one clean
// stream of their length, the codec's delay now skipped instead of played as silence.
TEST(Remux, SegmentsOfTheOldLayoutJoinIntoACleanStream) {
  TempDir tmp;
  const auto audio = opus_packets(630);
  const std::size_t sizes[] = {250, 250, 130};
  std::size_t at = 0;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const std::vector<std::vector<std::uint8_t>> part(
        audio.begin() + static_cast<std::ptrdiff_t>(at),
        audio.begin() + static_cast<std::ptrdiff_t>(at + sizes[i]));
    write_old_segment(tmp.path() / fmt::format("sys-{:06}.opus", i), part, 255);
    at += sizes[i];
  }
  const auto complaints = testing::opusinfo_complaints(tmp.path() / "sys-000000.opus");
  EXPECT_FALSE(complaints.empty()) << "the fixture has the old layout";

  util::Result<void> result;
  JoinedStream counted;
  const std::string out = join(tmp.path(), "sys", &result, &counted);
  ASSERT_TRUE(result) << result.error().chain();
  const std::uint64_t samples = 630 * kFrameSamples - encoder_lookahead();
  EXPECT_EQ(counted.packets, 630u);
  EXPECT_EQ(counted.samples, samples);
  EXPECT_EQ(count_segments(tmp.path(), "sys").samples, samples);
  expect_joined_old(tmp.path() / "sys.opus", 630);
  EXPECT_NE(out.find(fmt::format("({:.2f}s)", samples / 48000.0)), std::string::npos) << out;
  const auto joined = inspect_ogg(tmp.path() / "sys.opus");
  for (std::size_t k = 0; k < audio.size(); ++k) {
    ASSERT_EQ(joined.packets[k + 2].data, audio[k]) << "copied unchanged: packet " << k;
  }
  EXPECT_EQ(joined.packets[1].data, old_tags());
  const auto decoded = decode_opus(tmp.path() / "sys.opus");
  EXPECT_GT(testing::best_correlation(stereo_tone(630 * 960), decoded.pcm, 0, 0), 0.9);
}

TEST(Remux, NumericOrderAndUnnumberedLast) {
  TempDir tmp;
  // 12 numbered segments with different packet counts so the order shows in the joined stream.
  for (int i = 0; i < 12; ++i) {
    write_old_segment(tmp.path() / fmt::format("sys-{:06}.opus", i), 2 + i, 100);
  }
  write_old_segment(tmp.path() / "sys-final.opus", 1, 100);
  record_tone_segments(tmp.path(), "mic", 10);  // other stem: not joined into sys
  util::Result<void> result;
  const std::string out = join(tmp.path(), "sys", &result);
  ASSERT_TRUE(result);
  std::uint64_t total = 1;
  for (int i = 0; i < 12; ++i) total += 2 + i;
  expect_joined_old(tmp.path() / "sys.opus", total);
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

// Something other than a file named like a segment (a FIFO swapped in) is passed over, never
// waited on: the join goes on with the segments that are files.
TEST(Remux, AFifoNamedLikeASegmentIsNotWaitedOn) {
  TempDir tmp;
  record_tone_segments(tmp.path(), "sys", 830);  // 250 + 250 + 250 + 80
  fs::remove(tmp.path() / "sys-000003.opus");
  ASSERT_EQ(::mkfifo((tmp.path() / "sys-000003.opus").c_str(), 0600), 0);
  util::Result<void> result;
  join(tmp.path(), "sys", &result);
  ASSERT_TRUE(result) << result.error().chain();
  const auto played = decode_opus(tmp.path() / "sys.opus").pcm_total;
  EXPECT_GE(played, std::int64_t{750 * 960 - 960});
  EXPECT_LE(played, std::int64_t{750 * 960 + 960});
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
    write_old_segment(tmp.path() / fmt::format("sys-{:06}.opus", i), 120, 20);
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
  expect_joined_old(tmp.path() / "sys.opus", 240 + kept);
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
  // Nothing of the cut segment: the full one before it is the last and keeps its closing packet.
  // Else the cut segment ends the stream as it is, without its closing packet.
  const std::uint64_t total = before + c.kept;
  const std::uint64_t packets = c.kept == 0 ? total + 1 : total;
  const std::uint64_t samples =
      c.kept == 0 ? total * kFrameSamples : total * kFrameSamples - encoder_lookahead();
  EXPECT_EQ(counted.packets, packets);
  EXPECT_EQ(counted.samples, samples);
  expect_clean_opus(tmp.path() / "sys.opus", packets, samples);
  EXPECT_NE(out.find(fmt::format("({:.2f}s)", samples / 48000.0)), std::string::npos) << out;
  const auto joined = decode_opus(tmp.path() / "sys.opus");
  ASSERT_EQ(joined.pcm.size(), samples * kChannels);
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

// Headers alone, the stream ended on the comment header's page: there is no audio to play.
TEST(Remux, NothingReadableLeavesAStreamWithoutAudio) {
  TempDir tmp;
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "sys-000000.opus");
  util::Result<void> result;
  const std::string out = join(tmp.path(), "sys", &result);
  ASSERT_TRUE(result);
  EXPECT_NE(out.find("sys: 1 segments → "), std::string::npos);
  EXPECT_NE(out.find("(0.00s)"), std::string::npos);
  const auto info = inspect_ogg(tmp.path() / "sys.opus");
  ASSERT_EQ(info.packets.size(), 2u);
  EXPECT_EQ(info.packets[0].data, opus_head(encoder_lookahead()));
  EXPECT_EQ(info.packets[1].data, opus_tags());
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
