// The sidecar stream: finding the program, re-blocking, the echo gate, and the child's lifetime
// with the real murlowen-mic and with small stand-in programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "capture/mic_avengine.hpp"
#include "support/audio_server.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::capture::mic_avengine {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using Block = std::vector<float>;

// One row of the search table. Leaving `development_dir` empty searches without a development
// folder. `expected` holds either the full sorted list of paths or a single entry, "!" followed by
// the error message.
struct CandidateCase {
  const char* name;
  const char* executable;
  std::optional<const char*> development_dir;
  std::vector<std::string> expected;  // or the error text when it starts with "!"
};

void PrintTo(const CandidateCase& c, std::ostream* os) {
  *os << c.name;
}

class Candidates : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(Candidates, AreEveryFolderWithEveryNameSortedAndDeduplicated) {
  const auto& c = GetParam();
  // The search starts without a development folder, and the row's folder is set only if it has
  // one, so "InRoot" exercises the truly absent case rather than an empty path.
  SidecarSearch search{c.executable, std::nullopt};
  if (c.development_dir) search.development_dir = *c.development_dir;
  const auto result = sidecar_candidates(search);
  // The paths in the table begin with "/", so a leading "!" cannot be mistaken for one.
  // `substr(1)` removes the marker before the message is compared.
  if (!c.expected.empty() && c.expected[0].starts_with("!")) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.expected[0].substr(1));
    return;
  }
  ASSERT_TRUE(result.ok()) << result.error().chain();
  std::vector<std::string> got;
  for (const auto& p : *result) got.push_back(p.string());
  EXPECT_EQ(got, c.expected);
}

// Expands to three comma-separated paths by joining string literals, so `dir` must itself be a
// literal. The names stand in sorted order: the bare name is a prefix of the others, and "aarch64"
// comes before "x86_64". With "" the first path is "/murlowen-mic".
#define NAMES(dir)                                                    \
  dir "/murlowen-mic", dir "/murlowen-mic-aarch64-unknown-linux-gnu", \
      dir "/murlowen-mic-x86_64-unknown-linux-gnu"

// Each program folder brings in a Resources folder beside it: "/opt/murlowen/bin" adds
// "/opt/murlowen/Resources". With a separate development folder that makes 3 folders times 3
// names, 9 paths; when the development folder is the program's own, duplicates fall away and 6
// remain.
INSTANTIATE_TEST_SUITE_P(Table, Candidates,
                         ::testing::Values(
                             // "Resources" sorts before "bin": capitals come first byte by byte.
                             CandidateCase{"Installed",
                                           "/opt/murlowen/bin/murlowen",
                                           "/work/build/bin",
                                           {NAMES("/opt/murlowen/Resources"),
                                            NAMES("/opt/murlowen/bin"), NAMES("/work/build/bin")}},
                             // The development folder sorts in wherever its path falls.
                             CandidateCase{"DevelopmentFirst",
                                           "/usr/lib/murlowen/murlowen",
                                           "/build/bin",
                                           {NAMES("/build/bin"), NAMES("/usr/lib/Resources"),
                                            NAMES("/usr/lib/murlowen")}},
                             CandidateCase{"DevelopmentIsTheProgramFolder",
                                           "/a/bin/murlowen",
                                           "/a/bin",
                                           {NAMES("/a/Resources"), NAMES("/a/bin")}},
                             // A program in the root folder has no parent folder to hold Resources.
                             CandidateCase{"InRoot", "/murlowen", std::nullopt, {NAMES("")}},
                             CandidateCase{
                                 "NoFolder", "murlowen", std::nullopt, {"!exe has no parent"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A rising ramp, -1.0, -0.999, -0.998 and so on, in which no two samples used here are equal, so a
// lost, repeated or shifted sample shows up in an exact comparison. It passes 1.0 after sample
// 2000; the stream is expected to hand such values on unchanged.
std::vector<float> pattern(std::size_t count) {
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i) * 0.001f - 1.0f;
  return values;
}

// Ends at the first empty receive, which may mean a closed channel or 30 seconds without a block.
// Tests that care about closing therefore check `is_finished` as well.
std::vector<Block> drain(util::Receiver<Block>& receiver) {
  std::vector<Block> blocks;
  while (auto block = receiver.recv_for(30s)) blocks.push_back(std::move(*block));
  return blocks;
}

// The stereo blocks expected from `mono`: whole 1,024-sample blocks only, each sample twice.
void expect_blocks_of(const std::vector<Block>& blocks, const std::vector<float>& mono) {
  // Integer division drops a partial last block: 3071 samples give 2 blocks. A failed ASSERT
  // returns from this helper only, and the calling test carries on.
  ASSERT_EQ(blocks.size(), mono.size() / kBlockFrames);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    ASSERT_EQ(blocks[b].size(), 2 * kBlockFrames);
    for (std::size_t i = 0; i < kBlockFrames; ++i) {
      // Left and right lie side by side: frame 5 of block 1 must equal `mono[1029]` at positions
      // 10 and 11. The comparison is exact because samples are only copied, never computed.
      ASSERT_EQ(blocks[b][2 * i], mono[b * kBlockFrames + i]) << "block " << b << " frame " << i;
      ASSERT_EQ(blocks[b][2 * i + 1], mono[b * kBlockFrames + i]);
    }
  }
}

struct ChunkCase {
  const char* name;
  std::vector<std::size_t> writes;  // bytes per write, in order
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
  *os << c.name;
}

class Reblocking : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(Reblocking, GivesWhole1024FrameStereoBlocksWhateverTheWrites) {
  std::size_t total = 0;
  for (auto n : GetParam().writes) total += n;
  // Adding 3 rounds up to whole samples so that the copy below stays inside `mono`: 4095 bytes
  // need 1024 samples, while plain division would give 1023, which hold just 4092 bytes.
  const auto mono = pattern((total + 3) / sizeof(float));
  std::string bytes(reinterpret_cast<const char*>(mono.data()), total);

  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  auto [consumer, blocks_in] = util::channel<Block>();
  auto [transcription, copies_in] = util::channel<Block>();
  // The reader needs its own thread: a write of 70000 bytes exceeds the default 65536-byte
  // capacity of a Linux pipe and would block with nobody reading. Both senders are moved in, so
  // this test does not keep the channels open.
  std::thread reader(read_sidecar, ends[0], std::move(consumer), std::move(transcription),
                     std::make_shared<AudioLevel>(), std::make_shared<std::atomic<bool>>(false));
  std::size_t offset = 0;
  for (auto n : GetParam().writes) {
    // A blocking pipe write returns after all `n` bytes are in, so a smaller count is a failure.
    // The reader may still see several writes joined in one read.
    ASSERT_EQ(::write(ends[1], bytes.data() + offset, n), static_cast<ssize_t>(n));
    offset += n;
  }
  ::close(ends[1]);
  // Joining has to come after the write end is closed, since the end of the pipe is what lets the
  // reader finish.
  reader.join();

  const auto blocks = drain(blocks_in);
  // `total / 4` leaves out the bytes of an unfinished sample: 4095 bytes hold 1023 whole samples,
  // which is less than one block, so no block is expected.
  expect_blocks_of(blocks, std::vector<float>(mono.begin(), mono.begin() + total / 4));
  // Nothing loud on the system side: every block also went to transcription.
  EXPECT_EQ(drain(copies_in), blocks);
}

// The split rows add up to whole blocks: 4095 + 1 + 4097 + 4095 is 12288 bytes, 3 blocks, and the
// row split inside samples has 8192 bytes, 2 blocks. The largest has 80003 bytes: 20000 samples
// and 3 spare bytes, giving 19 blocks.
INSTANTIATE_TEST_SUITE_P(Table, Reblocking,
                         ::testing::Values(ChunkCase{"OneBlock", {4096}},
                                           ChunkCase{"OneByteShort", {4095}},
                                           ChunkCase{"SplitAcrossWrites", {4095, 1, 4097, 4095}},
                                           ChunkCase{"SplitInsideSamples", {3, 2, 4091, 6, 4090}},
                                           ChunkCase{"LargerThanTheBuffer", {70000, 10000, 3}},
                                           ChunkCase{"Nothing", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// One run of the gate. `admitted_prefix` must not be longer than `blocks`, because its length is
// used to index the results; an empty `first_open_after` skips the reopening check.
struct GateCase {
  const char* name;
  std::vector<float> levels;  // one per block; the rest of the run is silent
  std::size_t blocks;
  std::vector<bool> admitted_prefix;            // checked block by block
  std::optional<std::size_t> first_open_after;  // first admitted index after index 0
};

void PrintTo(const GateCase& c, std::ostream* os) {
  *os << c.name;
}

class Gate : public ::testing::TestWithParam<GateCase> {};

TEST_P(Gate, WithholdsTranscriptionWhileSystemAudioWasLoud) {
  const auto& c = GetParam();
  EchoGate gate;
  std::vector<bool> admitted;
  for (std::size_t i = 0; i < c.blocks; ++i) {
    admitted.push_back(gate.admit(i < c.levels.size() ? c.levels[i] : 0.0f));
  }
  for (std::size_t i = 0; i < c.admitted_prefix.size(); ++i) {
    EXPECT_EQ(admitted[i], c.admitted_prefix[i]) << "block " << i;
  }
  // `first` stays 0 if the gate never reopens, which matches no row and so fails. Once reopened,
  // the gate must stay open through the silent rest of the run.
  if (c.first_open_after) {
    std::size_t first = 0;
    for (std::size_t i = 1; i < admitted.size(); ++i) {
      if (admitted[i]) {
        first = i;
        break;
      }
    }
    EXPECT_EQ(first, *c.first_open_after);
    for (std::size_t i = first; i < admitted.size(); ++i) EXPECT_TRUE(admitted[i]);
  }
}

// Comparisons with NaN are false and arithmetic keeps it NaN, so an envelope that took one in
// could never decay back to a usable number.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, Gate,
    ::testing::Values(GateCase{"FullScaleOnce", {1.0f}, 60, {false}, 35},
                      GateCase{"HalfScaleOnce", {0.5f}, 60, {false}, 27},
                      GateCase{"Silent", {}, 40, std::vector<bool>(40, true), std::nullopt},
                      // The threshold itself still passes; just above it does not.
                      GateCase{"AtThreshold", {0.056f}, 3, {true, true, true}, std::nullopt},
                      GateCase{"JustAbove", {0.0561f}, 3, {false, true, true}, std::nullopt},
                      // A level that is not a number is ignored: the envelope only decays.
                      GateCase{"NaNLevel", {1.0f, kNaN, kNaN}, 60, {false, false, false}, 35},
                      GateCase{"NaNOnly", {kNaN, kNaN}, 3, {true, true, true}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MicEngineStream, EchoGateClosesOnlyTheTranscriptionCopy) {
  const auto mono = pattern(4 * kBlockFrames);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // Four blocks are 16384 bytes, which fit in the pipe, so they can be written before anyone
  // reads.
  ASSERT_EQ(::write(ends[1], mono.data(), mono.size() * 4), static_cast<ssize_t>(mono.size() * 4));
  ::close(ends[1]);
  auto level = std::make_shared<AudioLevel>();
  // 0.8 is far above the 0.056 threshold and is never lowered, so the gate has no chance to reopen
  // during the four blocks.
  level->store(0.8f);
  auto [consumer, blocks_in] = util::channel<Block>();
  auto [transcription, copies_in] = util::channel<Block>();
  // Runs on the test's own thread and returns at the end of the pipe, which is why the write end
  // is closed beforehand.
  read_sidecar(ends[0], std::move(consumer), std::move(transcription), level,
               std::make_shared<std::atomic<bool>>(false));
  expect_blocks_of(drain(blocks_in), mono);
  EXPECT_TRUE(drain(copies_in).empty());
}

TEST(MicEngineStream, StopFlagSetBeforehandReadsNothing) {
  const auto mono = pattern(2 * kBlockFrames);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::write(ends[1], mono.data(), mono.size() * 4), static_cast<ssize_t>(mono.size() * 4));
  auto [consumer, blocks_in] = util::channel<Block>();
  // Two full blocks are waiting and the write end is still open, so neither missing data nor the
  // end of the pipe can explain an empty result; the flag alone has to stop the reader.
  read_sidecar(ends[0], std::move(consumer), std::nullopt, std::make_shared<AudioLevel>(),
               std::make_shared<std::atomic<bool>>(true));
  ::close(ends[1]);
  EXPECT_TRUE(drain(blocks_in).empty());
}

// A folder laid out like an installation, where stand-in sidecars can be put.
struct Installation {
  // Must stay ahead of `bin`, whose initializer uses it; members are initialized in declaration
  // order.
  TempDir dir;
  std::filesystem::path bin = dir.path() / "app" / "bin";
  Installation() { std::filesystem::create_directories(bin); }
  // The program file and the "dev" folder are never created; the search works from their paths.
  SidecarSearch search() const { return {bin / "murlowen", dir.path() / "dev"}; }
  // A shell script named murlowen-mic in the program's folder.
  std::filesystem::path script(const std::string& body, mode_t mode = 0755) const {
    // The `chmod` below sets the mode outright, whatever the umask. Mode 0644 gives a script that
    // exists but cannot be executed.
    const auto path = bin / "murlowen-mic";
    testing::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), mode);
    return path;
  }
};

// Starts without a transcription channel, at level zero, and with a stop flag the caller cannot
// reach. Such a stream ends when its child does or when it is dropped.
util::Result<MicEngineStream> start_with(const SidecarSearch& search,
                                         util::Sender<Block> consumer) {
  return start(search, std::move(consumer), std::nullopt, std::make_shared<AudioLevel>(),
               std::make_shared<std::atomic<bool>>(false));
}

TEST(MicEngineStream, MissingSidecarListsEveryCandidateTried) {
  Installation install;
  auto [consumer, blocks_in] = util::channel<Block>();
  const auto result = start_with(install.search(), std::move(consumer));
  ASSERT_FALSE(result.ok());
  const auto candidates = sidecar_candidates(install.search());
  ASSERT_TRUE(candidates.ok());
  // Three names in each of app/Resources, app/bin and dev. The count keeps the message check from
  // passing on a short list, as the expected text is built from the same function.
  ASSERT_EQ(candidates->size(), 9u);
  std::string tried;
  for (const auto& p : *candidates) tried += (tried.empty() ? "" : ", ") + p.string();
  EXPECT_EQ(result.error().message(), "murlowen-mic sidecar not found. Tried: " + tried);
  // The senders were dropped with the failure.
  EXPECT_TRUE(blocks_in.is_finished());
}

TEST(MicEngineStream, CandidateThatCannotRunFailsToSpawn) {
  Installation install;
  // Without any execute bit even root gets EACCES, so the result does not depend on who runs the
  // test. The file is found, so the error names it instead of listing candidates.
  const auto path = install.script("exit 0", 0644);
  auto [consumer, blocks_in] = util::channel<Block>();
  const auto result = start_with(install.search(), std::move(consumer));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Failed to spawn " + path.string());
  EXPECT_EQ(result.error().cause(), std::strerror(EACCES));
}

TEST(MicEngineStream, StandInSidecarOutputIsReblockedAndAPartialTailDropped) {
  Installation install;
  // 3071 samples: two whole blocks and a tail one sample short of a third.
  const auto mono = pattern(2 * kBlockFrames + 1023);
  const auto data = install.dir.path() / "samples.raw";
  testing::write_file(data,
                      std::string(reinterpret_cast<const char*>(mono.data()), mono.size() * 4));
  install.script("exec cat '" + data.string() + "'");
  auto [consumer, blocks_in] = util::channel<Block>();
  auto stream = start_with(install.search(), std::move(consumer));
  ASSERT_TRUE(stream.ok()) << stream.error().chain();
  // The child ends by itself; the reader ends at the end of the pipe and closes the channel while
  // the stream is still held.
  expect_blocks_of(drain(blocks_in), std::vector<float>(mono.begin(), mono.begin() + 2048));
  EXPECT_TRUE(blocks_in.is_finished());
}

// `exec` makes sleep take over the shell's process id. Otherwise the kill would hit the shell and
// leave sleep holding the pipe open, and the reader would wait for it.
TEST(MicEngineStream, DroppingKillsABlockedChildAndJoinsTheReader) {
  Installation install;
  // Writes nothing and never ends by itself.
  install.script("exec sleep 600");
  auto [consumer, blocks_in] = util::channel<Block>();
  std::optional<pid_t> child;
  {
    auto stream = start_with(install.search(), std::move(consumer));
    ASSERT_TRUE(stream.ok()) << stream.error().chain();
    // Kept outside the inner scope so that the id can be probed after the stream is gone. Signal 0
    // delivers nothing, and a child killed but not yet waited for would still answer 0, so -1
    // shows it was reaped.
    child = stream->child();
    ASSERT_TRUE(child.has_value());
  }
  // Reaped: the process id no longer names a process of ours.
  EXPECT_EQ(::kill(*child, 0), -1);
  EXPECT_TRUE(blocks_in.is_finished());
}

class RealSidecar : public ::testing::Test {
 protected:
  // Declared first because the reader and the tone connect to its address; destruction runs in
  // reverse, so they go before the server does.
  testing::PrivateAudioServer server;
  testing::WarmReader warm{server.address(), "mic_src"};
  testing::TonePlayer tone{server.address(), "mic_in", 1, testing::sine(1000.0, 0.5)};
};

// Collects blocks until their last half second carries the 1 kHz tone.
bool hear_tone(util::Receiver<Block>& blocks, std::chrono::seconds limit) {
  std::vector<float> left;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto block = blocks.recv_for(2s);
    if (!block) continue;
    if (block->size() != 2 * kBlockFrames) return false;
    for (std::size_t i = 0; i < kBlockFrames; ++i) {
      if ((*block)[2 * i] != (*block)[2 * i + 1]) return false;
      left.push_back((*block)[2 * i]);
    }
    // 24 blocks are 24576 samples, the first whole number of blocks that covers the 24000 taken
    // below, half a second at 48000 per second. Measuring the newest part lets silence at the
    // start pass.
    if (left.size() >= 24 * kBlockFrames) {
      const std::span<const float> recent(left.end() - 24000, left.end());
      if (testing::tone_amplitude(recent, 1000.0, 48000) > 0.2) return true;
    }
  }
  return false;
}

TEST_F(RealSidecar, StreamsTheMicrophoneToConsumerAndTranscription) {
  ASSERT_TRUE(tone.started());
  auto [consumer, blocks_in] = util::channel<Block>();
  auto [transcription, copies_in] = util::channel<Block>();
  // The default search: the test program's folder holds no sidecar, the build's bin folder does.
  auto stream = start(std::move(consumer), std::move(transcription), std::make_shared<AudioLevel>(),
                      std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(stream.ok()) << stream.error().chain();
  EXPECT_EQ(stream->program().filename(), "murlowen-mic");
  EXPECT_TRUE(hear_tone(blocks_in, 30s));
  EXPECT_TRUE(hear_tone(copies_in, 30s));
  // Read before the move below, which takes the stream out of the result and destroys it at the
  // closing brace.
  const pid_t child = *stream->child();
  { auto done = std::move(*stream); }
  EXPECT_EQ(::kill(child, 0), -1);
  // Takes out the blocks that were queued before the stream was dropped.
  while (blocks_in.recv_for(30s)) {
  }
  EXPECT_TRUE(blocks_in.is_finished());
}

TEST_F(RealSidecar, SidecarKilledFromOutsideEndsTheReaderQuietly) {
  auto [consumer, blocks_in] = util::channel<Block>();
  auto stream = start(std::move(consumer), std::nullopt, std::make_shared<AudioLevel>(),
                      std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(stream.ok()) << stream.error().chain();
  // Waiting for a first block makes sure the sidecar is already streaming when it is killed, so
  // the test covers an end in mid-stream and not a failed start.
  ASSERT_TRUE(blocks_in.recv_for(30s).has_value());
  ::kill(*stream->child(), SIGKILL);
  while (blocks_in.recv_for(30s)) {
  }
  EXPECT_TRUE(blocks_in.is_finished());
  // Dropping the stream afterwards still completes (kill and wait errors are ignored).
}

}  // namespace
}  // namespace murlowen::capture::mic_avengine
