#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"

namespace murlowen {
namespace {

using testing::ChildOptions;
using testing::TempDir;

struct ProbeRun {
  int status;
  std::string out;
  std::string err;
};

ProbeRun run_probe(const std::filesystem::path& home, std::vector<std::string> args,
                   bool home_set = true, std::optional<std::string> state_home = std::nullopt) {
  ChildOptions options;
  options.args = std::move(args);
  options.env["HOME"] = home_set ? std::optional<std::string>(home.string()) : std::nullopt;
  options.env["XDG_STATE_HOME"] = std::move(state_home);
  // The sanitizers would otherwise add their own report to a deliberate crash.
  options.env["ASAN_OPTIONS"] = "handle_segv=0:handle_abort=0:detect_leaks=0";
  ProbeRun run;
  run.status =
      testing::run_program(testing::bin_dir() / "log_probe", options, "", &run.out, &run.err);
  return run;
}

std::filesystem::path log_path(const std::filesystem::path& home) {
  return testing::debug_log_in(home);
}

std::filesystem::perms mode_of(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

TEST(DebugLog, AppendsAcrossRunsWithOneHeaderEach) {
  TempDir home;
  testing::write_file(log_path(home.path()), "earlier content\n");
  for (int i = 0; i < 2; ++i) {
    auto run = run_probe(home.path(), {});
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
    EXPECT_EQ(run.out, "") << "stdout must go to the log";
    EXPECT_EQ(run.err, "") << "stderr must go to the log";
  }
  const std::string log = testing::read_file(log_path(home.path()));
  EXPECT_EQ(log.rfind("earlier content\n", 0), 0u) << "earlier lines are kept";
  // Each run: an empty line, the header with digits, the log-path line, then the run's lines.
  const std::string opening = "\n\n=== Murlowen session @ unix_ts=";
  const std::string after_header = " ===\n[log] → " + log_path(home.path()).string() +
                                   "\nprobe stdout line\nprobe stderr line\n";
  std::size_t runs = 0;
  for (auto pos = log.find(opening); pos != std::string::npos; pos = log.find(opening, pos + 1)) {
    std::size_t i = pos + opening.size();
    const auto digits = [&] {
      const std::size_t start = i;
      while (i < log.size() && std::isdigit(static_cast<unsigned char>(log[i]))) ++i;
      return i > start;
    };
    ASSERT_TRUE(digits()) << log;
    ASSERT_EQ(log.compare(i, 5, " pid="), 0) << log;
    i += 5;
    ASSERT_TRUE(digits()) << log;
    EXPECT_EQ(log.compare(i, after_header.size(), after_header), 0) << log;
    ++runs;
  }
  EXPECT_EQ(runs, 2u);
  EXPECT_EQ(count(log, "=== Murlowen session"), 2u);
}

TEST(DebugLog, WithoutHomeTheRunKeepsItsStreamsAndWritesNoLog) {
  TempDir home;
  auto run = run_probe(home.path(), {}, /*home_set=*/false);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  EXPECT_EQ(run.out, "probe stdout line\nlog=none\n");
  EXPECT_EQ(run.err, "probe stderr line\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "Library"));
}

// The log is state: it goes where the base-directory rules put state, in folders of the user's
// own, and no macOS-style ~/Library appears.
TEST(DebugLog, LivesInTheStateFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> state_home;  // "<tmp>" stands for a folder of the test's own
    bool in_default;                        // else under <tmp>/murlowen
  };
  const Case cases[] = {
      {"unset", std::nullopt, true},
      {"empty", "", true},
      {"relative, so ignored", "relative/state", true},
      {"absolute", "<tmp>", false},
  };
  const auto user_only = std::filesystem::perms::owner_all;
  for (const auto& c : cases) {
    TempDir home;
    TempDir state;
    const auto state_home =
        c.state_home == "<tmp>" ? std::optional<std::string>(state.path().string()) : c.state_home;
    const auto run = run_probe(home.path(), {}, true, state_home);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << c.name << run.err;
    const auto log = c.in_default ? log_path(home.path()) : state.path() / "murlowen" / "debug.log";
    EXPECT_NE(testing::read_file(log).find("[log] → " + log.string() + "\n"), std::string::npos)
        << c.name;
    EXPECT_EQ(mode_of(log.parent_path()), user_only) << c.name;
    if (c.in_default) {
      EXPECT_EQ(mode_of(home.path() / ".local" / "state"), user_only) << c.name;
      EXPECT_EQ(mode_of(home.path() / ".local"), user_only) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(home.path() / ".local")) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Library")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(home.path() / "relative")) << c.name;
  }
}

// Folders that exist are used as they are; a file in the way means no log, and the run goes on.
TEST(DebugLog, ExistingFoldersAreKeptAndAFileInTheWayMeansNoLog) {
  TempDir home;
  std::filesystem::create_directories(home.path() / ".local" / "state");
  std::filesystem::permissions(home.path() / ".local", std::filesystem::perms::owner_all |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::group_exec);
  ASSERT_EQ(run_probe(home.path(), {}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(log_path(home.path())));
  EXPECT_EQ(mode_of(home.path() / ".local"), std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec);

  TempDir blocked;
  testing::write_file(blocked.path() / ".local" / "state", "not a folder\n");
  const auto run = run_probe(blocked.path(), {});
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
  EXPECT_EQ(run.out, "probe stdout line\nlog=none\n");
}

TEST(DebugLog, FrontendLinesAreWrittenVerbatim) {
  TempDir home;
  const std::string message = "  two\nlines \\n \"quoted\" 한글 ";
  ASSERT_EQ(run_probe(home.path(), {"frontend", message}).status, 0);
  ASSERT_EQ(run_probe(home.path(), {"frontend", ""}).status, 0);
  const std::string log = testing::read_file(log_path(home.path()));
  EXPECT_NE(log.find("[frontend] " + message + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\n[frontend] \n"), std::string::npos) << log;
}

// Outside input is copied only up to 4 KiB per line, followed by its full length; a text just at
// the bound is copied whole.
TEST(DebugLog, LongFrontendLinesKeepTheirStartAndLength) {
  TempDir home;
  // A multi-byte character across the bound is left out whole, never cut.
  const std::string at_bound(4096, 'a');
  const std::string over = std::string(4095, 'b') + "한" + std::string(100000, 'c');
  ASSERT_EQ(run_probe(home.path(), {"frontend", at_bound}).status, 0);
  ASSERT_EQ(run_probe(home.path(), {"frontend", over}).status, 0);
  const std::string log = testing::read_file(log_path(home.path()));
  EXPECT_NE(log.find("[frontend] " + at_bound + "\n"), std::string::npos);
  const std::string cut =
      "[frontend] " + std::string(4095, 'b') + "… (" + std::to_string(over.size()) + " bytes)\n";
  EXPECT_NE(log.find(cut), std::string::npos) << log.substr(log.size() - 200);
  EXPECT_LT(log.size(), 10000u);
}

// The log holds transcripts: only its user may read it, also a log an earlier version left open
// to others.
TEST(DebugLog, ReadableByTheUserOnly) {
  TempDir home;
  ASSERT_EQ(run_probe(home.path(), {}).status, 0);
  const auto owner = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  EXPECT_EQ(mode_of(log_path(home.path())), owner);
  std::filesystem::permissions(log_path(home.path()), std::filesystem::perms::all);
  ASSERT_EQ(run_probe(home.path(), {}).status, 0);
  EXPECT_EQ(mode_of(log_path(home.path())), owner);
}

// A log that has reached its size is set aside as debug.log.1 (one old file, replaced by the next)
// at the start of a run and while the program runs.
TEST(DebugLog, SetAsideAtItsSize) {
  TempDir home;
  const auto log = log_path(home.path());
  auto old = log;
  old += ".1";
  testing::write_file(old, "oldest\n");
  testing::write_file(log, std::string(200000, 'z') + "\n");
  auto run = run_probe(home.path(), {"rotate", "100000"});
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;

  // At the start: the full log went aside, replacing the oldest; the run began a new one, which
  // filled up and went aside in its turn while the probe wrote.
  const std::string set_aside = testing::read_file(old);
  EXPECT_EQ(set_aside.find("oldest"), std::string::npos);
  EXPECT_EQ(set_aside.find("zzz"), std::string::npos);
  EXPECT_EQ(set_aside.rfind("\n=== Murlowen session @ unix_ts=", 0), 0u)
      << set_aside.substr(0, 100);
  EXPECT_NE(set_aside.find("[frontend] xxxx"), std::string::npos);
  const std::string current = testing::read_file(log);
  EXPECT_EQ(current.rfind("[log] earlier lines are in " + old.string() + "\n", 0), 0u)
      << current.substr(0, 200);
  EXPECT_NE(current.find("after rotation\n"), std::string::npos);
  const auto owner = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  EXPECT_EQ(mode_of(old), owner);
  EXPECT_EQ(mode_of(log), owner);
}

struct CrashCase {
  const char* mode;
  int signal;
  const char* description;  // part of the record's first line
};

TEST(CrashHook, WritesExactlyOneRecordWithABacktrace) {
  const CrashCase cases[] = {
      {"throw", SIGABRT, "worker exploded"},
      {"segv", SIGSEGV, "fatal signal 11"},
      {"abort", SIGABRT, "fatal signal 6"},
  };
  for (const auto& c : cases) {
    TempDir home;
    auto run = run_probe(home.path(), {c.mode});
    EXPECT_TRUE(WIFSIGNALED(run.status)) << c.mode;
    if (WIFSIGNALED(run.status)) {
      EXPECT_EQ(WTERMSIG(run.status), c.signal) << c.mode;
    }
    EXPECT_EQ(run.err, "") << c.mode << ": nothing but the log may report the crash";
    const std::string log = testing::read_file(log_path(home.path()));
    EXPECT_EQ(count(log, "\n[PANIC] "), 1u) << c.mode << "\n" << log;
    EXPECT_EQ(count(log, "\n[BACKTRACE]\n"), 1u) << c.mode;
    const auto panic = log.find("\n[PANIC] ");
    ASSERT_NE(panic, std::string::npos);
    const auto line_end = log.find('\n', panic + 1);
    EXPECT_NE(log.substr(panic, line_end - panic).find(c.description), std::string::npos)
        << c.mode << "\n"
        << log;
    // The backtrace lists frames of this program, and the record ends with an empty line.
    EXPECT_NE(log.find("log_probe", panic), std::string::npos) << c.mode;
    EXPECT_EQ(log.substr(log.size() - 2), "\n\n") << c.mode;
    EXPECT_EQ(log.find("terminate called"), std::string::npos) << c.mode;
  }
}

TEST(CrashHook, FatalSetupFailureExitsWithItsCode) {
  TempDir home;
  auto run = run_probe(home.path(), {"fatal"});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 101);
  const std::string log = testing::read_file(log_path(home.path()));
  EXPECT_NE(log.find("\n[PANIC] Failed to setup app: tray failed\n[BACKTRACE]\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace murlowen
