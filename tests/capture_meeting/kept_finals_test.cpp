// The final transcript pieces a recording keeps in its folder: what a reader makes of the file
// whatever state a crash left it in, that appends from both sources' threads stay whole lines in
// a file only its owner reads, even past a write the disk had no room for, and that the keeper in
// front of the application writes every final the page is sent and passes every event on.
#include "capture/kept_finals.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "capture/finals_keeper.hpp"
#include "support/recording_app.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::capture {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Captures and drops whatever the reader prints, so that test output stays readable. Only one
// stdout capture can be open at a time in gtest, so call this only when none is running; a stderr
// capture does not get in its way.
std::vector<KeptFinal> read_quietly(const fs::path& folder) {
  ::testing::internal::CaptureStdout();
  auto finals = read_kept_finals(folder);
  ::testing::internal::GetCapturedStdout();
  return finals;
}

TEST(KeptFinals, ReadsEveryWholeLineWhateverACrashLeft) {
  const std::string hello =
      R"({"source":"sys","text":"Hello there.","language":"en","arrived_at":1700000000100})";
  const std::string ne =
      R"({"source":"mic","text":"네","language":null,"arrived_at":1700000000200})";
  const KeptFinal hello_final{"sys", "Hello there.", "en", 1700000000100};
  const KeptFinal ne_final{"mic", "네", std::nullopt, 1700000000200};
  struct Case {
    const char* name;
    std::string content;
    std::vector<KeptFinal> expected;
  };
  // The torn line keeps 30 bytes of `ne`, with the Korean syllable counting as three, so it ends
  // just after the quote that opens the `language` key and is no valid JSON. With only the newline
  // missing, the object is complete and still counts. In the last case bad lines stand before,
  // between and after good ones, so a reader that gave up at the first bad line would lose both
  // finals.
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"whole lines", hello + "\n" + ne + "\n", {hello_final, ne_final}},
      {"a torn last line", hello + "\n" + ne.substr(0, 30), {hello_final}},
      {"a last line whole but for its newline", hello + "\n" + ne, {hello_final, ne_final}},
      {"unknown fields",
       R"({"extra":[1],"source":"sys","text":"Hello there.","language":"en",)"
       R"("arrived_at":1700000000100,"confidence":0.9})"
       "\n",
       {hello_final}},
      {"lines that are no final among good ones",
       "garbage\n" + hello + "\n\n" + R"({"source":"sys","text":7,"arrived_at":1})" + "\n" +
           R"({"source":"sys","text":"x","arrived_at":-5})" + "\n[]\n" + ne + "\n",
       {hello_final, ne_final}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_file(tmp.path() / kFinalsFileName, c.content);
    EXPECT_EQ(read_quietly(tmp.path()), c.expected) << c.name;
  }
  // A folder without the file reads like an empty file: an empty list.
  TempDir none;
  EXPECT_TRUE(read_quietly(none.path()).empty()) << "no file";
}

TEST(KeptFinals, AppendsFromTwoThreadsKeepWholeLinesReadableByTheOwnerAlone) {
  TempDir tmp;
  const mode_t old_mask = ::umask(0);  // the widest umask: the file is 0600 all the same
  {
    // The threads hold `file` by reference, so they are joined inside this block, before it is
    // destroyed. The umask belongs to the whole process and is put back only after that.
    FinalsFile file(tmp.path());
    std::vector<std::thread> sources;
    for (const char* source : {"sys", "mic"}) {
      sources.emplace_back([&file, source] {
        for (std::uint64_t i = 0; i < 200; ++i) {
          // The text holds a quote and a newline, which have to be escaped on disk: a raw newline
          // would split one final over two lines.
          file.append({source, std::string(300, 'a') + " \"quoted\"\n안녕", "ko", i});
        }
      });
    }
    for (auto& t : sources) t.join();
  }
  ::umask(old_mask);
  const auto finals = read_quietly(tmp.path());
  ASSERT_EQ(finals.size(), 400u);
  // Index 0 counts sys and index 1 mic. The order sys 0, mic 0, sys 1 passes, while sys 1 before
  // sys 0 fails. As values stay below 200 and the total is 400, this also proves 200 finals from
  // each source.
  std::uint64_t next[2] = {0, 0};
  for (const auto& f : finals) {
    EXPECT_EQ(f.text, std::string(300, 'a') + " \"quoted\"\n안녕");
    EXPECT_EQ(f.arrived_at, next[f.source == "mic"]++);  // each source in its own order
  }
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / kFinalsFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KeptFinals, AFinalThatFitOnlyInPartSpoilsNoLaterOne) {
  testing::SmallDisk disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "needs a file system of its own that fills up";
  FinalsFile file(disk.path());
  file.append({"sys", "before", "en", 1});
  disk.leave_room(0);
  ::testing::internal::CaptureStderr();
  file.append({"sys", std::string(8192, 'x'), "en", 2});  // only the file's last page takes it
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(disk.full_text()), std::string::npos) << said;
  fs::remove(disk.path() / "filler");
  // This append must begin on a line of its own. If the cut-off record were still there without a
  // newline, "after" would be glued to it and the reader would drop both.
  file.append({"sys", "after", "en", 3});

  std::vector<std::string> texts;
  for (const auto& f : read_quietly(disk.path())) texts.push_back(f.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"before", "after"}));
}

TEST(KeptFinals, TheKeeperWritesEachFinalThePageIsSentAndPassesEveryEventOn) {
  TempDir tmp;
  testing::RecordingApp app(tmp.path());
  FinalsKeeper keeper(app, tmp.path());
  // The payload has no arrival time; the keeper adds that to the kept copy only, as the comparison
  // with `events[1].payload` shows.
  util::OrderedJson final_payload = {
      {"text", "Good morning."}, {"language", "en"}, {"source", "sys"}};
  util::OrderedJson partial_payload = {{"text", "Good"}, {"language", "en"}, {"source", "sys"}};
  keeper.emit("stt_partial", partial_payload);
  keeper.emit("stt_final", final_payload);
  keeper.emit("stt_final", {{"text", "네."}, {"language", nullptr}, {"source", "mic"}});
  keeper.emit("stt_error", {{"code", nullptr}, {"message", "x"}, {"source", "mic"}});

  // There is no wait here, so `emit` has to forward an event before it returns. All four reach the
  // application, but only the two `stt_final` ones are written.
  const auto events = app.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "stt_partial");
  EXPECT_EQ(events[1].payload, final_payload);
  EXPECT_EQ(events[3].name, "stt_error");
  // The keeper is still alive at this point, so a final must be in the file without waiting for
  // the keeper to be destroyed.
  const auto finals = read_quietly(tmp.path());
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].text, "Good morning.");
  EXPECT_EQ(finals[0].language, "en");
  EXPECT_EQ(finals[1].source, "mic");
  EXPECT_EQ(finals[1].language, std::nullopt);
  // Both finals may arrive within the same millisecond, so equal times are allowed.
  EXPECT_LE(finals[0].arrived_at, finals[1].arrived_at);
  // The time is in milliseconds since the epoch; a value in seconds would be a thousand times too
  // small to pass.
  EXPECT_GT(finals[0].arrived_at, 1700000000000u);
}

}  // namespace
}  // namespace murlowen::capture
