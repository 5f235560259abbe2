// Recordings left without a meeting: which folders of the recordings folder a start-up takes up,
// what it joins, and how it tells them from a capture still writing (the folder's lock, which the
// kernel drops when a process dies, kill -9 included).
#include "capture/recovery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "capture/encoding.hpp"
#include "capture/folder_lock.hpp"
#include "capture/remux.hpp"
#include "capture/storage_commands.hpp"
#include "commands/command_table.hpp"
#include "ogg_inspect.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "tone_segments.hpp"

namespace murlowen::capture::recovery {
namespace {

namespace fs = std::filesystem;
using testing::record_tone_segments;
using testing::TempDir;
using testing::write_file;

std::vector<LeftRecording> recover(const fs::path& data, const std::vector<std::string>& known) {
  ::testing::internal::CaptureStdout();
  auto found = recover_left_recordings(data, known);
  ::testing::internal::GetCapturedStdout();
  return found;
}

TEST(Recovery, TakesUpOnlyUnheldUnstoredFoldersWithAudio) {
  TempDir tmp;
  const fs::path audio = tmp.path() / "audio";
  const fs::path crashed = audio / "1700000000000";  // segments only: the program died
  record_tone_segments(crashed, "sys", 300);         // 6 s in two segments
  record_tone_segments(crashed, "mic", 100);         // 2 s
  const fs::path joined = audio / "1700000005000";   // joined, then no meeting stored
  record_tone_segments(joined, "sys", 50);
  record_tone_segments(joined, "mic", 50);
  ASSERT_TRUE(encoding::remux_segments_into_single_stream(joined, "sys"));
  const fs::path stored = audio / "1700000001000";  // a stored meeting's folder
  record_tone_segments(stored, "sys", 50);
  const fs::path recording = audio / "1700000002000";  // a capture still writing
  record_tone_segments(recording, "sys", 50);
  const fs::path silent = audio / "1700000003000";  // died before its first page
  fs::create_directories(silent);
  write_file(silent / "sys-000000.opus", "");
  const fs::path other = audio / "notes";  // not named as a recording
  record_tone_segments(other, "sys", 50);
  const fs::path elsewhere = tmp.path() / "elsewhere";  // reached through a link
  record_tone_segments(elsewhere, "sys", 50);
  fs::create_directory_symlink(elsewhere, audio / "1700000004000");

  const auto holder = FolderLock::try_lock(recording);
  ASSERT_TRUE(holder);
  // The stored meeting names its folder as its statistics do, here through a detour.
  const auto found = recover(tmp.path(), {(audio / "x" / ".." / "1700000001000").string(), ""});

  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].started_at, 1700000000000u);
  EXPECT_EQ(found[1].started_at, 1700000005000u);
  const CaptureStats& s = found[0].stats;
  EXPECT_EQ(s.audio_dir, crashed.string());
  EXPECT_EQ(s.frames_written, 300u * 960);
  EXPECT_DOUBLE_EQ(s.seconds_captured, 6.0);
  EXPECT_EQ(s.mic_frames_written, 100u * 960);
  EXPECT_DOUBLE_EQ(s.mic_seconds_captured, 2.0);
  EXPECT_EQ(s.system_segments_written, 2u);
  EXPECT_EQ(s.mic_segments_written, 1u);
  EXPECT_GT(s.system_bytes_written, s.mic_bytes_written);
  EXPECT_DOUBLE_EQ(found[1].stats.seconds_captured, 1.0);
  for (const auto& dir : {crashed, joined}) {
    EXPECT_TRUE(fs::exists(dir / "sys.opus")) << dir;
    EXPECT_TRUE(fs::exists(dir / "mic.opus")) << dir;
    EXPECT_TRUE(fs::exists(dir / "sys-000000.opus")) << dir;  // the segments stay
  }
  // Nothing else was joined, followed or changed.
  for (const auto& dir : {stored, recording, other, elsewhere}) {
    EXPECT_FALSE(fs::exists(dir / "sys.opus")) << dir;
  }

  // Stored once, a recording is not taken up again.
  EXPECT_EQ(recover(tmp.path(), {crashed.string(), joined.string(), stored.string()}).size(), 0u);
}

TEST(Recovery, NoRecordingsFolderFindsNothing) {
  TempDir tmp;
  EXPECT_TRUE(recover(tmp.path(), {}).empty());
}

TEST(FolderLock, HeldUntilReleasedOrItsProcessIsKilled) {
  TempDir tmp;
  {
    auto first = FolderLock::try_lock(tmp.path());
    ASSERT_TRUE(first);
    EXPECT_FALSE(FolderLock::try_lock(tmp.path()));  // the same process asking again
    FolderLock moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(FolderLock::try_lock(tmp.path()));
  }
  EXPECT_TRUE(FolderLock::try_lock(tmp.path()));
  EXPECT_FALSE(FolderLock::try_lock(tmp.path() / "absent"));

  // A process that holds the folder and dies by SIGKILL leaves it unheld.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = FolderLock::try_lock(tmp.path());
    const char byte = held ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(byte, '1');
  EXPECT_FALSE(FolderLock::try_lock(tmp.path()));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(FolderLock::try_lock(tmp.path()));
}

TEST(Recovery, TheCommandAnswersEachRecordingWithItsStartAndStatistics) {
  TempDir tmp;
  testing::RecordingApp app(tmp.path());
  commands::CommandTable table;
  bind_storage_commands(table);
  const fs::path folder = tmp.path() / "audio" / "1700000000000";
  record_tone_segments(folder, "sys", 50);
  // The transcript the page was shown, up to a line the crash cut short.
  write_file(folder / kFinalsFileName,
             R"({"source":"mic","text":"Hi.","language":"en","arrived_at":1700000001000})"
             "\n{\"source\":\"sys\",\"te");

  ::testing::internal::CaptureStdout();
  auto answer = app.call(table, "recover_recordings", {{"known", util::Json::array()}});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_EQ(answer->size(), 1u);
  const auto& left = (*answer)[0];
  EXPECT_EQ(left["started_at"], 1700000000000u);
  EXPECT_EQ(left["stats"]["audio_dir"], folder.string());
  EXPECT_EQ(left["stats"]["seconds_captured"], 1.0);
  EXPECT_EQ(left["stats"]["system_segments_written"], 1);
  EXPECT_EQ(left["finals"],
            util::OrderedJson::parse(R"([{"source":"mic","text":"Hi.","language":"en",)"
                                     R"("arrived_at":1700000001000}])"));

  testing::RecordingApp homeless(std::nullopt);
  EXPECT_FALSE(homeless.call(table, "recover_recordings", {{"known", util::Json::array()}}));
}

}  // namespace
}  // namespace murlowen::capture::recovery
