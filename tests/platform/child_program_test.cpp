/*
 * Launches real programs through the two platform calls and checks what the caller gets back. The
 * first test joins a spawned child to a pipe, reads until end of file and then reaps it by pid.
 * The second starts a script that writes its own arguments and descriptors to a file, since it
 * leaves no pid to wait on. Both finish with a program that does not exist, whose failure must
 * come back as the call's own error.
 */
#include "platform/child_program.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/wait_for_file.hpp"
#include "util/unique_fd.hpp"

namespace murlowen::testing {
namespace {

TEST(SpawnChild, HandsStandardOutputToTheCallerWhoWaits) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  util::UniqueFd read_end(ends[0]);
  util::UniqueFd write_end(ends[1]);
  auto pid = platform::spawn_child({"/bin/echo", "one argument; $(not run)"}, write_end.get());
  // The read loop ends only once no write end is open anywhere, so ours must go first or the loop
  // would still wait after the child exits.
  write_end.reset();
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  std::string out;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(read_end.get(), buffer, sizeof buffer)) > 0) out.append(buffer, got);
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(out, "one argument; $(not run)\n");

  const auto missing = platform::spawn_child({"/nonexistent/program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(StartDetached, RunsTheProgramUnownedWithNothingInherited) {
  TempDir dir;
  const auto record = dir.path() / "record.txt";
  const auto program = dir.path() / "detached-probe";
  // An open descriptor of ours that a detached program must not receive.
  // (high enough not to meet the shell's own descriptor for the script).
  util::UniqueFd opened(::open("/dev/null", O_RDONLY));
  // F_DUPFD takes the lowest free number from 50 up and leaves close-on-exec off on the copy, so
  // an exec alone would not close it.
  util::UniqueFd ours(::fcntl(opened.get(), F_DUPFD, 50));
  ASSERT_GE(ours.get(), 50);
  // The script renames its finished output into place, so the wait below never finds a
  // half-written record.
  write_file(program,
             "#!/bin/sh\n"
             "{ printf '%s\\n' \"$@\"; readlink /proc/self/fd/0;\n"
             "  [ -e /proc/self/fd/" +
                 std::to_string(ours.get()) +
                 " ] && echo inherited || echo closed; } > \"$0.tmp\"\n"
                 "mv \"$0.tmp\" \"" +
                 record.string() + "\"\n");
  ::chmod(program.c_str(), 0755);

  const auto started = platform::start_detached({program.string(), "a b", "$HOME"});
  ASSERT_TRUE(started.ok()) << started.error().message();
  // The program is not our child: nothing is left for us to wait for.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(read_file(record), "a b\n$HOME\n/dev/null\nclosed\n");

  const auto missing = platform::start_detached({"murlowen-no-such-program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

}  // namespace
}  // namespace murlowen::testing
