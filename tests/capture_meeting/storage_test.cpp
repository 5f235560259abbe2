/*
 * Builds small recording trees in temporary folders and checks how they are listed for playing,
 * guarded against paths outside the recordings, measured, cleaned up by age and opened in a file
 * manager. Most tests call the storage functions directly with a data folder and, for clean-up, a
 * fixed present time, so results do not hang on the clock. The later command tests send JSON
 * arguments through a command table and read the answer a callback leaves. Files hold filler bytes
 * of chosen lengths, since only names, sizes, times and links matter here. The launcher tests
 * change PATH for the whole process and put it back.
 */
#include "capture/storage.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "capture/storage_commands.hpp"
#include "commands/command_table.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::capture::storage {
namespace {

namespace fs = std::filesystem;
using testing::RecordingApp;
using testing::TempDir;
using testing::write_file;

// The folder name 1760000000000 used in several tests is this same instant, so such a folder
// counts as a recording made at kNow.
constexpr std::uint64_t kNow = 1'760'000'000'000;  // an instant in 2025, in ms

// Creates the parent folders as needed and replaces any earlier content. The default of 0 bytes
// leaves an empty file, which the listing treats differently from a file of one byte.
void touch(const fs::path& p, std::size_t bytes = 0) {
  fs::create_directories(p.parent_path());
  write_file(p, std::string(bytes, 'x'));
}

// Splits the milliseconds into whole seconds and nanoseconds: 1500 becomes 1 s and 500,000,000 ns.
// Call it after the folder has its files, because adding an entry sets the folder's time anew. A
// failed assertion returns from this helper only; the calling test runs on.
void set_mtime_ms(const fs::path& p, std::uint64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((ms % 1000) * 1'000'000);
  // AT_SYMLINK_NOFOLLOW stamps a link itself and leaves its target's time alone.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Drops the folders, which differ from run to run, but keeps the order, so comparing the result
// also checks the play order.
std::vector<std::string> names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).filename().string());
  return out;
}

// One folder's content and what the listing must make of it: `files` get one byte each, while
// `sys` and `mic` are the expected names in play order.
struct ListCase {
  const char* name;
  std::vector<const char*> files;
  std::vector<std::string> sys;
  std::vector<std::string> mic;
  // Written with no byte: the open segment of a crashed capture, or a failed write.
  std::vector<const char*> empty_files = {};
};

class ListSegments : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListSegments, PlayOrder) {
  const auto& c = GetParam();
  TempDir tmp;
  const auto dir = tmp.path() / "1760000000000";
  fs::create_directories(dir);
  // One byte is enough to make a file count; the empty ones are made separately on the next line.
  for (const char* f : c.files) touch(dir / f, 1);
  for (const char* f : c.empty_files) touch(dir / f);
  auto listed = list_audio_segments(dir);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(names(listed->sys), c.sys);
  EXPECT_EQ(names(listed->mic), c.mic);
  // The names alone would hide a wrong folder, so the parent of each listed path is checked as
  // well.
  for (const auto& p : listed->sys) EXPECT_EQ(fs::path(p).parent_path(), dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListSegments,
    ::testing::Values(ListCase{"segments_only",
                               {"sys-000010.opus", "mic-000001.opus", "sys-000002.opus",
                                "sys-000000.opus", "mic-000000.opus", "rss.log", "sys-.txt"},
                               {"sys-000000.opus", "sys-000002.opus", "sys-000010.opus"},
                               {"mic-000000.opus", "mic-000001.opus"}},
                      ListCase{"joined_files_win",
                               {"sys.opus", "mic.opus", "sys-000000.opus", "mic-000000.opus"},
                               {"sys.opus"},
                               {"mic.opus"}},
                      ListCase{"sys_joined_mic_missing",
                               {"sys.opus", "sys-000000.opus", "mic-000000.opus"},
                               {"sys.opus"},
                               {}},
                      ListCase{
                          "mic_joined_sys_segments",
                          {"mic.opus", "sys-000001.opus", "sys-000000.opus", "mic-000000.opus"},
                          {"sys-000000.opus", "sys-000001.opus"},
                          {"mic.opus"}},
                      ListCase{"empty_folder", {}, {}, {}},
                      ListCase{"empty_segments_left_out",
                               {"sys-000000.opus", "mic-000000.opus"},
                               {"sys-000000.opus"},
                               {"mic-000000.opus"},
                               {"sys-000001.opus", "mic-000001.opus"}},
                      ListCase{"empty_joined_files_do_not_win",
                               {"sys-000000.opus", "mic-000000.opus"},
                               {"sys-000000.opus"},
                               {"mic-000000.opus"},
                               {"sys.opus", "mic.opus"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder that does not exist is a success with two empty lists, not an error.
TEST(ListSegments, MissingFolderAndJoinedFolderNotAFile) {
  TempDir tmp;
  auto missing = list_audio_segments(tmp.path() / "nope");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->sys.empty() && missing->mic.empty());
  // A folder named sys.opus is not a joined file: the segments are listed.
  fs::create_directories(tmp.path() / "s" / "sys.opus");
  // It needs its one byte: an empty segment would be left out and the list would be empty for
  // another reason.
  touch(tmp.path() / "s" / "sys-000000.opus", 1);
  auto listed = list_audio_segments(tmp.path() / "s");
  ASSERT_TRUE(listed);
  EXPECT_EQ(names(listed->sys), std::vector<std::string>{"sys-000000.opus"});
}

// A path is judged by where it leads, not by how it is spelled. Going up twice from a session and
// naming murlowen.db ends in the data folder and is refused, while leaving audio and coming back
// is accepted. The link `escape` lies inside audio but leads out, so it is refused.
TEST(SessionFolderCheck, OnlyInsideTheRecordings) {
  TempDir tmp;
  const auto data = tmp.path() / "data";
  const auto audio = data / "audio";
  fs::create_directories(audio / "1760000000000");
  fs::create_directories(tmp.path() / "elsewhere");
  fs::create_symlink(tmp.path() / "elsewhere", audio / "escape");
  // The temporary fallback is accepted only as a direct child of the system's temporary folder
  // named murlowen- and digits; the cases with 12ab and with a subfolder below it are refused.
  const auto temp_session = fs::temp_directory_path() / "murlowen-1760000000000";
  struct Case {
    fs::path dir;
    bool allowed;
  };
  const Case cases[] = {
      {audio / "1760000000000", true},
      {audio / "1760000000001", true},  // not there (yet): inside, lists empty
      {audio, true},
      {audio / "1760000000000" / ".." / ".." / "murlowen.db", false},
      {audio / ".." / "audio" / "1760000000000", true},
      {audio / "escape", false},
      {tmp.path() / "elsewhere", false},
      {data, false},
      {"/etc", false},
      {"/", false},
      {"relative/dir", false},
      {temp_session, true},
      {fs::temp_directory_path() / "murlowen-12ab", false},
      {fs::temp_directory_path() / "murlowen-1" / "sub", false},
  };
  for (const auto& c : cases) {
    const auto checked = check_session_folder(data, c.dir);
    EXPECT_EQ(checked.ok(), c.allowed) << c.dir;
    if (!checked) {
      // The message repeats the path as the caller gave it, not its resolved form.
      EXPECT_EQ(checked.error().message(), "Not a recording folder: " + c.dir.string());
    }
  }
  // The system would read such a path only up to the NUL, which names another folder.
  const std::string with_nul = (audio / "1760000000000").string() + std::string(1, '\0') + "x";
  // The NUL has its own message, which leaves the path out. Up to the NUL this path names an
  // allowed session, so a check that stopped there would accept it.
  const auto nul = check_session_folder(data, fs::path(with_nul));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message(), "Not a recording folder: the path holds a NUL character");
  // Without an application data folder only the temporary fallback is accepted.
  const util::Result<fs::path> unknown = util::make_error("no data folder");
  // The data folder comes in as a result that may hold an error. The temporary session passes
  // without it; for other paths that error is what the caller gets back.
  EXPECT_TRUE(check_session_folder(unknown, temp_session).ok());
  const auto refused = check_session_folder(unknown, audio / "1760000000000");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no data folder");
}

TEST(StorageStatus, SizesOfRecordingsAndDatabase) {
  TempDir tmp;
  const auto data = tmp.path();
  touch(data / "murlowen.db", 4096);
  touch(data / "murlowen.db-wal", 999);  // not counted: only the database file itself
  touch(data / "audio" / "1" / "sys-000000.opus", 100);
  touch(data / "audio" / "1" / "sys.opus", 50);
  // Counts at any depth: the total expected below is 100 + 50 + 7 = 157.
  touch(data / "audio" / "2" / "deep" / "x", 7);
  touch(data / "outside" / "big", 100000);
  // Links add nothing to the size. Following either of the first two would add the 100000 bytes of
  // `big`, and following `cycle` would lead back into audio again and again.
  fs::create_symlink(data / "outside", data / "audio" / "link-dir");
  fs::create_symlink(data / "outside" / "big", data / "audio" / "link-file");
  fs::create_symlink(data / "audio", data / "audio" / "2" / "cycle");
  const auto status = storage_status_inner(data);
  EXPECT_EQ(status.audio_bytes, 157u);
  EXPECT_EQ(status.database_bytes, 4096u);
  EXPECT_EQ(status.app_data_dir, data.string());
  EXPECT_EQ(status.audio_dir, (data / "audio").string());
  // Compares the text itself, which pins the order of the keys as well as their values.
  EXPECT_EQ(util::dump_compact(status.to_json()),
            R"({"app_data_dir":")" + data.string() + R"(","audio_dir":")" +
                (data / "audio").string() + R"(","audio_bytes":157,"database_bytes":4096})");
}

// The folder is never created. The status has no error to return, so what is absent is reported as
// 0 bytes.
TEST(StorageStatus, NothingThereIsZero) {
  TempDir tmp;
  const auto status = storage_status_inner(tmp.path() / "fresh");
  EXPECT_EQ(status.audio_bytes, 0u);
  EXPECT_EQ(status.database_bytes, 0u);
}

// Days are held between 1 and 3650 before they are multiplied, so 0 acts as 1, and the largest
// 64-bit number acts as 3650 instead of overflowing. In the last case a day is longer than the
// 1000 ms since the epoch, and the cutoff stops at 0 rather than wrapping to a huge number that
// would make every recording old.
TEST(Retention, Cutoff) {
  struct Case {
    std::uint64_t now, days, cutoff;
  };
  const Case cases[] = {
      {kNow, 0, kNow - kDayMillis},
      {kNow, 1, kNow - kDayMillis},
      {kNow, 30, kNow - 30 * kDayMillis},
      {kNow, 3650, kNow - 3650 * kDayMillis},
      {kNow, 5000, kNow - 3650 * kDayMillis},
      {kNow, ~std::uint64_t{0}, kNow - 3650 * kDayMillis},
      {1000, 1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(retention_cutoff(c.now, c.days), c.cutoff) << c.days;
}

// A folder's age comes from the stamp in its name, and the comparison is strict: cutoff - 1 goes,
// cutoff itself stays. The same holds for names that start with murlowen-.
TEST(Cleanup, RemovesOnlyOldSessionFolders) {
  TempDir tmp;
  const auto data = tmp.path() / "data";
  const auto audio = data / "audio";
  const std::uint64_t cutoff = kNow - kDayMillis;  // retention 0 counts as one day
  // The folders are written during the test, so their modification times are fresh unless set
  // otherwise. Old ones that vanish must have been judged by name.
  auto session = [&](const std::string& name) {
    touch(audio / name / "sys-000000.opus", 10);
    return audio / name;
  };
  const auto old_by_name = session(std::to_string(cutoff - 1));
  const auto at_cutoff = session(std::to_string(cutoff));
  const auto recent = session(std::to_string(kNow - 1000));
  // A leading plus sign is read as part of the number, so this folder goes too.
  const auto plus_name = session("+" + std::to_string(cutoff - 5));
  const auto old_name_fresh_mtime = session("1000");  // judged by its name, not its time
  const auto old_temp_name = session("murlowen-" + std::to_string(cutoff - 1));
  const auto new_temp_name = session("murlowen-" + std::to_string(cutoff));
  // Not recordings, however old: never removed.
  const auto backup_old = session("backup");
  set_mtime_ms(backup_old, cutoff - 60'000);
  const auto bad_temp_name = session("murlowen-12ab");
  set_mtime_ms(bad_temp_name, cutoff - 60'000);
  // The number does not fit the stamp's type, so the name gives no age and the folder stays.
  const auto huge = session("999999999999999999999999999999999999999999");  // over 128 bits
  set_mtime_ms(huge, kNow);
  touch(audio / "1", 3);  // a file named like a stamp: never touched
  touch(data / "murlowen.db", 10);
  // A link named like an old stamp, pointing out of the recordings: neither it nor its target
  // may go.
  touch(tmp.path() / "precious" / "keep.txt", 5);
  fs::create_symlink(tmp.path() / "precious", audio / "1000000");
  // Points back at the folder that holds it. If the size count followed it, the total checked at
  // the end would not be 63.
  fs::create_symlink(audio, audio / recent.filename() / "loop");

  // Zero days with a given present time yields exactly the `cutoff` computed above.
  auto status = cleanup_old_audio(data, 0, kNow);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(fs::exists(old_by_name));
  EXPECT_FALSE(fs::exists(plus_name));
  EXPECT_FALSE(fs::exists(old_name_fresh_mtime));
  EXPECT_FALSE(fs::exists(old_temp_name));
  EXPECT_TRUE(fs::exists(new_temp_name));
  EXPECT_TRUE(fs::exists(backup_old));
  EXPECT_TRUE(fs::exists(bad_temp_name));
  EXPECT_TRUE(fs::exists(at_cutoff));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(huge));
  EXPECT_TRUE(fs::is_regular_file(audio / "1"));
  EXPECT_TRUE(fs::exists(data / "murlowen.db"));
  EXPECT_TRUE(fs::is_symlink(audio / "1000000"));
  EXPECT_TRUE(fs::exists(tmp.path() / "precious" / "keep.txt"));
  // Status after the clean-up: six folders of 10 bytes and the file "1".
  EXPECT_EQ(status->audio_bytes, 63u);
  EXPECT_EQ(status->database_bytes, 10u);
}

// A recordings folder that is a link to a folder the user keeps other things in: only the
// recordings inside the target go.
TEST(Cleanup, RecordingsFolderLinkedElsewhere) {
  // The recordings folder itself may be a link and is followed, unlike links found inside it.
  TempDir tmp;
  const auto data = tmp.path() / "data";
  const auto target = tmp.path() / "Documents";
  fs::create_directories(data);
  touch(target / "1000" / "sys-000000.opus", 10);
  touch(target / "taxes-2019" / "return.pdf", 10);
  // Dated one second after the epoch, so a clean-up that went by modification time would delete
  // it.
  set_mtime_ms(target / "taxes-2019", 1000);
  fs::create_symlink(target, data / "audio");
  auto status = cleanup_old_audio(data, 30, kNow);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(fs::exists(target / "1000"));
  EXPECT_TRUE(fs::exists(target / "taxes-2019" / "return.pdf"));
}

// The recording is 3000 days old. A retention of 5000 days is cut to 3650, which still keeps it;
// 2000 days does not. A data folder without audio is cleaned with success and a size of 0.
TEST(Cleanup, LongRetentionKeepsEverythingAndNoAudioFolderIsFine) {
  TempDir tmp;
  const auto data = tmp.path();
  touch(data / "audio" / std::to_string(kNow - 3000 * kDayMillis) / "a", 1);
  auto kept = cleanup_old_audio(data, 5000, kNow);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->audio_bytes, 1u);
  auto gone = cleanup_old_audio(data, 2000, kNow);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->audio_bytes, 0u);

  TempDir empty;
  auto none = cleanup_old_audio(empty.path(), 30, kNow);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->audio_bytes, 0u);
}

// Through the command table, as the page calls them.
class StorageCommands : public ::testing::Test {
 protected:
  // The callback writes to a local through a reference, so a command called this way must answer
  // before dispatch returns.
  util::Result<util::OrderedJson> call(const std::string& name, const util::Json& args) {
    std::optional<commands::Outcome> answer;
    table_.dispatch(
        name, args, [&](commands::Outcome o) { answer = std::move(o); }, app_);
    EXPECT_TRUE(answer.has_value());
    return std::move(*answer);
  }
  // Each test gets its own fixture and so a fresh table, bound before its body runs.
  void SetUp() override { bind_storage_commands(table_); }

  // Must stay declared before `app_`, which is built from its path; members are initialised in the
  // order of declaration.
  TempDir tmp_;
  RecordingApp app_{tmp_.path()};
  commands::CommandTable table_;
};

TEST_F(StorageCommands, ListStatusAndCleanup) {
  const auto session = tmp_.path() / "audio" / "1760000000000";
  touch(session / "sys-000001.opus", 2);
  touch(session / "sys-000000.opus", 2);
  auto listed = call("list_audio_segments", {{"dir", session.string()}});
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(util::dump_compact(*listed), R"({"sys":[")" + (session / "sys-000000.opus").string() +
                                             R"(",")" + (session / "sys-000001.opus").string() +
                                             R"("],"mic":[]})");

  // The data folder is refused although it contains the recordings: the command applies the same
  // folder check as the direct calls.
  auto refused = call("list_audio_segments", {{"dir", tmp_.path().string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Not a recording folder: " + tmp_.path().string());

  auto status = call("storage_status", util::Json::object());
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["audio_bytes"], 4);

  // The argument's key is in camel case, while the keys of the answers use underscores.
  auto cleaned = call("cleanup_old_audio", {{"retentionDays", 1u}});
  ASSERT_TRUE(cleaned) << cleaned.error().message();
  EXPECT_EQ((*cleaned)["audio_bytes"], 0);  // a 2025 session is older than one day
  EXPECT_FALSE(fs::exists(session));
}

// With no data folder, both commands must pass on the folder error as their answer.
TEST(StorageCommandsWithoutDataFolder, AnswerTheFolderError) {
  RecordingApp app(std::nullopt);  // no data folder
  commands::CommandTable table;
  bind_storage_commands(table);
  for (const char* name : {"storage_status", "open_storage_folder"}) {
    std::optional<commands::Outcome> answer;
    table.dispatch(
        name, util::Json::object(), [&](commands::Outcome o) { answer = std::move(o); }, app);
    // Tests that there is an answer before looking into it, since a command that never called back
    // would leave it empty.
    ASSERT_TRUE(answer && !answer->ok()) << name;
    EXPECT_EQ(answer->error().message(), "could not determine the application data folder");
  }
}

TEST(OpenStorageFolder, StartsTheLauncherWithTheFolder) {
  TempDir tmp;
  // A stand-in launcher on PATH records its argument.
  const auto bin = tmp.path() / "bin";
  // Makes the bin folder along with the file; the script then replaces the empty content.
  touch(bin / "xdg-open");
  const auto record = tmp.path() / "opened.txt";
  // The script writes to a .tmp name and renames it, so the wait below never sees a half-written
  // record. printf adds no newline, which lets the content equal the path exactly.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record.string() + ".tmp\"\n" +
                                   "mv \"" + record.string() + ".tmp\" \"" + record.string() +
                                   "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // Copied into a string because the pointer from getenv may no longer hold the old value after
  // setenv. PATH is put back straight after the call, before an assertion can leave the test
  // early.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  // Neither level exists yet; opening the folder must create both.
  const auto data = tmp.path() / "new" / "data";
  const auto opened = open_storage_folder(data);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(fs::is_directory(data));
  // The launcher may still be running when the call returns, so this waits for its record, at most
  // 500 times 20 ms, or 10 seconds.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(testing::read_file(record), data.string());
}

// PATH is replaced, not extended, by a folder that does not exist, so an installed xdg-open cannot
// be found either.
TEST(OpenStorageFolder, LauncherMissingAndFolderNotCreatable) {
  TempDir tmp;
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (tmp.path() / "empty-bin").c_str(), 1);
  const auto opened = open_storage_folder(tmp.path() / "data");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "open file manager: No such file or directory");

  // A regular file stands where a parent folder is needed, so creating the data folder fails and
  // the message names that step, not the launcher.
  touch(tmp.path() / "file");
  const auto blocked = open_storage_folder(tmp.path() / "file" / "data");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("create app data dir: "))
      << blocked.error().message();
}

}  // namespace
}  // namespace murlowen::capture::storage
