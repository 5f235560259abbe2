/*
 * Checks how the process plug-in exits and restarts the program. Exit is observed through a
 * recording application that keeps the code instead of ending the test, while restart runs for
 * real in a separate probe program whose output lines are compared. The remaining test gives
 * restart a missing file, so that the call fails and can still be answered.
 */
#include "shell/plugins/process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "plugin_caller.hpp"
#include "support/child_process.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"

namespace murlowen::testing {
namespace {

using shell::plugins::ProcessPlugin;
using shell::plugins::ProgramImage;

TEST(ProcessPlugin, ExitHandsTheCodeToTheApplicationWithoutAnswering) {
  TempDir dir;
  const struct {
    util::Json args;
    int code;
  } cases[] = {{{{"code", 3}}, 3}, {util::Json::object(), 0}, {{{"code", -1}}, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // A new application for each case, so that no exit code is left over from the one before.
    RecordingApp app(dir.path());
    ProcessPlugin plugin(app, ProgramImage{"/bin/true", {"true"}});
    bool answered = false;
    // Built by hand because `call` would wait 60 seconds and report a failure when no answer
    // comes.
    shell::PluginCall exit;
    exit.op = "exit";
    exit.args = c.args;
    exit.respond = [&](Answer) { answered = true; };
    plugin.handle(std::move(exit));
    EXPECT_EQ(app.exit_code(), c.code);
    EXPECT_FALSE(answered);
  }
  RecordingApp app(dir.path());
  ProcessPlugin plugin(app, ProgramImage{"/bin/true", {"true"}});
  // A code given as text is answered with an error, and no exit is requested.
  auto bad = call(plugin, "exit", {{"code", "1"}});
  ASSERT_FALSE(bad);
  EXPECT_FALSE(app.exit_code());
}

TEST(ProcessPlugin, RestartRunsTheProgramFileItStartedFrom) {
  TempDir dir;
  const auto probe = dir.path() / "bin" / "murlowen";
  std::filesystem::create_directories(probe.parent_path());
  std::filesystem::copy_file(bin_dir() / "restart_probe", probe);

  ChildOptions options;
  options.args = {"--automation", "two words"};
  options.env["MURLOWEN_PROBE_RUN"] = std::nullopt;
  ChildProcess child(probe, options);
  // Replacing the process image keeps its open output, so the restarted run's line arrives through
  // the same child object.
  const auto first = child.read_line(std::chrono::seconds(60));
  const auto second = child.read_line(std::chrono::seconds(60));
  const int status = child.wait();
  ASSERT_TRUE(first && second) << child.err();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.out() << child.err();

  const std::string pid = " pid " + std::to_string(child.pid());
  const std::string tail = " exe " + probe.string() + " args [--automation] [two words]";
  EXPECT_EQ(*first, "run 0" + pid + tail);
  // The same process, now running the new file (not the deleted old one), same arguments.
  EXPECT_EQ(*second, "run 1" + pid + tail);
}

TEST(ProcessPlugin, AFailedRestartIsAnswered) {
  TempDir dir;
  RecordingApp app(dir.path());
  // The path must not exist: a successful restart would replace the test runner itself.
  ProcessPlugin plugin(app, ProgramImage{dir.path() / "missing", {"murlowen"}});
  auto answer = call(plugin, "restart");
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message().find("cannot restart"), std::string::npos);
  EXPECT_FALSE(call(plugin, "kill"));
}

}  // namespace
}  // namespace murlowen::testing
