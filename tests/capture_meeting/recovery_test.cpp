// Recordings left without a meeting: which folders of the recordings folder a start-up takes up,
// what it joins, and how it tells them from a capture still writing (the folder's lock, which the
// kernel drops when a process dies, kill -9 included).
#include "capture/recovery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "capture/encoding.hpp"
#include "capture/folder_lock.hpp"
#include "capture/remux.hpp"
#include "capture/storage_commands.hpp"
#include "clean_opus.hpp"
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

std::vector<LeftRecording> recover(const fs::path& data, const std::vector<std::string>& known,
                                   HeldFolders& held, std::string* log = nullptr) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto found = recover_left_recordings(data, known, held);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (log != nullptr) *log = out + err;
  return found;
}

std::vector<LeftRecording> recover(const fs::path& data, const std::vector<std::string>& known) {
  HeldFolders held;
  return recover(data, known, held);
}

// Files longer than `bytes` cannot be written while it lives: a full disk, as the process sees it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
    ::getrlimit(RLIMIT_FSIZE, &old_);
    const rlimit limited{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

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
  const fs::path stored = audio / "1700000001000";  // a stored meeting's folder, joined
  record_tone_segments(stored, "sys", 50);
  ASSERT_TRUE(encoding::remux_segments_into_single_stream(stored, "sys"));
  const auto stored_written = fs::last_write_time(stored / "sys.opus");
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
  // Joined into files that play what the segments hold, which every tool accepts.
  testing::expect_clean_opus(crashed / "sys.opus", 301, 300 * 960);
  testing::expect_clean_opus(crashed / "mic.opus", 101, 100 * 960);
  for (const auto& dir : {crashed, joined}) {
    EXPECT_TRUE(fs::exists(dir / "sys.opus")) << dir;
    EXPECT_TRUE(fs::exists(dir / "mic.opus")) << dir;
    EXPECT_TRUE(fs::exists(dir / "sys-000000.opus")) << dir;  // the segments stay
  }
  // Nothing else was joined, followed or changed.
  for (const auto& dir : {recording, other, elsewhere}) {
    EXPECT_FALSE(fs::exists(dir / "sys.opus")) << dir;
  }
  EXPECT_EQ(fs::last_write_time(stored / "sys.opus"), stored_written);

  // Stored once, a recording is not taken up again.
  EXPECT_EQ(recover(tmp.path(), {crashed.string(), joined.string(), stored.string()}).size(), 0u);
}

TEST(Recovery, AJoinThatFailedIsTriedAgainAtALaterStartAndReportedForItsMeeting) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "audio" / "1700000000000";
  record_tone_segments(folder, "sys", 300);  // 6 s in two segments of about 20 KB
  record_tone_segments(folder, "mic", 100);
  HeldFolders held;
  std::string log;
  std::vector<LeftRecording> first;
  {
    const FileSizeLimit full_disk(8192);
    first = recover(tmp.path(), {}, held, &log);
  }
  EXPECT_NE(log.find("File too large"), std::string::npos) << log;
  // Stored with the length its segments hold, which stay as the recording.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_FALSE(first[0].rejoined);
  EXPECT_DOUBLE_EQ(first[0].stats.seconds_captured, 6.0);
  EXPECT_DOUBLE_EQ(first[0].stats.mic_seconds_captured, 2.0);
  EXPECT_EQ(first[0].stats.system_segments_written, 2u);
  EXPECT_FALSE(fs::exists(folder / "sys.opus"));
  EXPECT_FALSE(fs::exists(folder / "sys.opus.partial"));
  EXPECT_TRUE(fs::exists(folder / "sys-000001.opus"));
  mark_stored(held, {folder.string()});

  // Space is back: the stored meeting's recording is joined and reported as that meeting's.
  const auto again = recover(tmp.path(), {folder.string()}, held, &log);
  EXPECT_NE(log.find("[capture] recording not joined yet, joining it again: " + folder.string()),
            std::string::npos)
      << log;
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0].rejoined);
  EXPECT_EQ(again[0].to_json()["rejoined"], true);
  EXPECT_EQ(again[0].stats.audio_dir, folder.string());
  EXPECT_DOUBLE_EQ(again[0].stats.seconds_captured, 6.0);
  EXPECT_DOUBLE_EQ(again[0].stats.mic_seconds_captured, 2.0);
  EXPECT_EQ(testing::decode_opus(folder / "sys.opus").pcm_total, 300 * 960);
  EXPECT_TRUE(held.empty());  // nothing new to store
  EXPECT_TRUE(recover(tmp.path(), {folder.string()}, held).empty());
}

TEST(Recovery, FoldersWithoutPlayableAudioAreSetAsideOnceAndCutOffSegmentsAreAudio) {
  TempDir tmp;
  const fs::path audio = tmp.path() / "audio";
  // A segment cut off inside its last page (the packet closing the stream): the six pages of a
  // second before it are whole.
  const fs::path source = tmp.path() / "source";
  record_tone_segments(source, "sys", 300);
  ASSERT_TRUE(encoding::remux_segments_into_single_stream(source, "sys"));
  std::string whole;
  {
    std::ifstream in(source / "sys.opus", std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* what;
    std::string segment;
    bool audio;
    bool mic_too = false;  // the same segment for the microphone
  };
  const Case cases[] = {
      {"junk", std::string(4000, 'x'), false},
      {"cut off before its first audio page ends", whole.substr(0, 400), false},
      {"cut off after whole pages", whole.substr(0, whole.size() - 100), true},
      {"empty segments of both sources (killed in its first second)", "", false, true},
  };
  std::uint64_t ms = 1700000000000;
  for (const Case& c : cases) {
    const fs::path folder = audio / std::to_string(ms++);
    write_file(folder / "sys-000000.opus", c.segment);
    if (c.mic_too) write_file(folder / "mic-000000.opus", c.segment);
  }

  HeldFolders held;
  std::string log;
  const auto found = recover(tmp.path(), {}, held, &log);
  ASSERT_EQ(found.size(), 1u) << log;
  // Without its closing packet, the codec's delay of the last packet whole is not played.
  EXPECT_DOUBLE_EQ(found[0].stats.seconds_captured,
                   (300 * 960 - encoding::encoder_lookahead()) / 48000.0);
  ms = 1700000000000;
  for (const Case& c : cases) {
    const fs::path folder = audio / std::to_string(ms++);
    const fs::path aside = audio / (folder.filename().string() + ".unplayable");
    EXPECT_EQ(fs::exists(folder), c.audio) << c.what;
    EXPECT_EQ(fs::exists(aside / "sys-000000.opus"), !c.audio) << c.what;  // nothing lost
    EXPECT_FALSE(fs::exists(aside / "sys.opus")) << c.what;
    EXPECT_EQ(log.find("[capture] recording without playable audio set aside: " +
                       folder.string()) != std::string::npos,
              !c.audio)
        << c.what << "\n"
        << log;
  }
  mark_stored(held, {found[0].stats.audio_dir});
  EXPECT_TRUE(recover(tmp.path(), {}, held, &log).empty()) << log;
  EXPECT_EQ(log.find("set aside"), std::string::npos) << log;
}

TEST(Recovery, TwoCopiesOnOneHomeStoreEachLeftRecordingOnce) {
  // Each copy's page read its meetings before either stored anything, so neither names a folder.
  struct Copy {
    testing::RecordingApp app;
    commands::CommandTable table;
    std::vector<std::string> stored;
    explicit Copy(const fs::path& home) : app(home) { bind_storage_commands(table); }
    void start() {
      auto answer = app.call(table, "recover_recordings", {{"known", util::Json::array()}});
      ASSERT_TRUE(answer) << answer.error().message();
      std::vector<std::string> dirs;
      for (const auto& left : *answer) dirs.push_back(left["stats"]["audio_dir"]);
      stored.insert(stored.end(), dirs.begin(), dirs.end());
      ASSERT_TRUE(app.call(table, "confirm_recovered", {{"dirs", dirs}}));
    }
  };
  for (const bool together : {false, true}) {
    for (int round = 0; round < (together ? 10 : 1); ++round) {
      TempDir tmp;
      std::set<std::string> folders;
      for (int i = 0; i < 3; ++i) {
        const fs::path folder = tmp.path() / "audio" / std::to_string(1700000000000 + i);
        record_tone_segments(folder, "sys", 50);
        folders.insert(folder.string());
      }
      Copy a(tmp.path());
      Copy b(tmp.path());
      ::testing::internal::CaptureStdout();
      if (together) {
        std::barrier ready(2);
        std::thread other([&] {
          ready.arrive_and_wait();
          b.start();
        });
        ready.arrive_and_wait();
        a.start();
        other.join();
      } else {
        a.start();
        b.start();
      }
      ::testing::internal::GetCapturedStdout();
      std::multiset<std::string> stored(a.stored.begin(), a.stored.end());
      stored.insert(b.stored.begin(), b.stored.end());
      EXPECT_EQ(stored, std::multiset<std::string>(folders.begin(), folders.end()))
          << (together ? "together, round " + std::to_string(round) : "one after the other");
    }
  }
}

TEST(Recovery, AFolderHandedOutStaysHeldUntilConfirmedAndOnlyItIsMarked) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "audio" / "1700000000000";
  const fs::path other = tmp.path() / "audio" / "1700000001000";
  record_tone_segments(folder, "sys", 50);
  fs::create_directories(other);
  HeldFolders held;
  ASSERT_EQ(recover(tmp.path(), {}, held).size(), 1u);
  EXPECT_FALSE(FolderLock::try_lock(folder));  // held until the page has stored it
  // A page loaded again before it stored the meeting (its web process died) is offered it again.
  ASSERT_EQ(recover(tmp.path(), {}, held).size(), 1u);
  EXPECT_FALSE(FolderLock::try_lock(folder));
  mark_stored(held, {other.string(), tmp.path().string(), folder.string()});
  EXPECT_TRUE(FolderLock::try_lock(folder));
  EXPECT_EQ(fs::directory_iterator(other), fs::directory_iterator());
  EXPECT_FALSE(fs::exists(tmp.path() / ".stored"));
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
  EXPECT_FALSE(answer->at(0).contains("rejoined"));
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
