// A quit with a recording running, in a real shell with its fixture page: the page is asked first
// and the loop ends only once it answers; a capture it left in the slot is stopped and finished
// before the end, and at once when the page's web process is gone; past the bound the application
// ends anyway and leaves the capture alone; the update's restart, SIGTERM, SIGINT and SIGHUP take
// the same road.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "app_state.hpp"
#include "capture/capture_session.hpp"
#include "shell/page_reloads.hpp"
#include "shell/plugins/process.hpp"
#include "shell_harness.hpp"
#include "support/processes.hpp"

namespace murlowen::testing {
namespace {

using namespace std::chrono_literals;

struct FakeCapture {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);

  // A session whose capture thread runs until its stop flag is set, as a recording does.
  std::unique_ptr<capture::CaptureSession> session() const {
    std::promise<util::Result<capture::CaptureStats>> promise;
    auto result = promise.get_future();
    std::thread thread([stop = stop, finished = finished, promise = std::move(promise)]() mutable {
      while (!stop->load()) std::this_thread::sleep_for(5ms);
      finished->store(true);
      promise.set_value(capture::CaptureStats{});
    });
    return std::make_unique<capture::CaptureSession>(stop, std::move(thread), std::move(result),
                                                     nullptr, nullptr);
  }
};

bool slot_filled(ShellHarness& h) {
  return static_cast<bool>(*h.state().capture_session.lock());
}

std::string quit_asked(ShellHarness& h) {
  return h.script("main", "return window.quitAsked;").value;
}

TEST(Quit, WaitsForThePageThenStopsWhatItLeftAndEnds) {
  ShellHarness h;
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.wait_loaded());
  h.script("main", "window.holdQuit = true; return 1;");
  FakeCapture capture;
  *h.state().capture_session.lock() = capture.session();

  h.shell().quit();
  h.shell().quit();  // a second request joins the first
  ASSERT_TRUE(spin_until([&] { return quit_asked(h) == "1"; }));
  EXPECT_FALSE(h.shell().exit_code().has_value());
  EXPECT_FALSE(capture.stop->load());

  // The page has stored what it had; the capture it did not know of is stopped and finished.
  h.script("main", "window.__MURLOWEN__.invoke('plugin:process|exit', {code: 0}); return 1;");
  ASSERT_TRUE(spin_until([&] { return h.shell().exit_code().has_value(); }));
  EXPECT_EQ(h.shell().exit_code(), 0);
  EXPECT_TRUE(capture.finished->load());
  EXPECT_FALSE(slot_filled(h));
  EXPECT_EQ(quit_asked(h), "1");
}

TEST(Quit, PastTheBoundEndsAnywayAndLeavesTheRecordingAsItIs) {
  ShellHarness h({}, {}, false, {}, 1s);
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.wait_loaded());
  h.script("main", "window.holdQuit = true; return 1;");
  FakeCapture capture;
  *h.state().capture_session.lock() = capture.session();

  h.shell().quit();
  ASSERT_TRUE(spin_until([&] { return h.shell().exit_code().has_value(); }));
  EXPECT_EQ(h.shell().exit_code(), 0);
  // Its segments are what the next start stores: nothing here stops it.
  EXPECT_FALSE(capture.stop->load());
  EXPECT_TRUE(slot_filled(h));
}

TEST(Quit, TheUpdatesRestartWaitsForThePageAndAFailedOneLeavesTheApplicationRunning) {
  std::atomic<int> execs = 0;
  ShellHarness h({}, [&execs](AppHandle& app) {
    std::vector<std::unique_ptr<shell::Plugin>> list;
    list.push_back(std::make_unique<shell::plugins::ProcessPlugin>(
        app, shell::plugins::ProgramImage{"/nonexistent/murlowen", {"murlowen"}},
        [&execs](const shell::plugins::ProgramImage&) {
          ++execs;
          return util::Error("cannot restart /nonexistent/murlowen: No such file or directory");
        }));
    return list;
  });
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.wait_loaded());
  h.script("main",
           "window.holdQuit = true; window.restarted = null;"
           "window.__MURLOWEN__.invoke('plugin:process|restart').catch((e) => {"
           "  window.restarted = String(e); });"
           "return 1;");
  ASSERT_TRUE(spin_until([&] { return quit_asked(h) == "1"; }));
  EXPECT_EQ(execs.load(), 0);

  h.script("main", "window.__MURLOWEN__.invoke('plugin:process|exit', {code: 0}); return 1;");
  ASSERT_TRUE(
      spin_until([&] { return h.script("main", "return window.restarted;").value != "null"; }));
  EXPECT_EQ(execs.load(), 1);
  EXPECT_EQ(h.script("main", "return window.restarted;").value,
            "\"cannot restart /nonexistent/murlowen: No such file or directory\"");
  EXPECT_FALSE(h.shell().exit_code().has_value());

  // The road is over: the next quit asks the page again.
  h.script("main", "window.holdQuit = false; return 1;");
  h.shell().quit();
  ASSERT_TRUE(spin_until([&] { return h.shell().exit_code().has_value(); }));
  EXPECT_EQ(quit_asked(h), "2");
}

// Whether the page's web process dies while the quit waits for it, or died before the quit began,
// nothing is left to answer: the capture is stopped and finished at once, long before the bound.
TEST(Quit, APageWhoseWebProcessIsGoneDoesNotHoldTheQuit) {
  for (const bool died_first : {false, true}) {
    SCOPED_TRACE(died_first ? "died before the quit" : "died during the quit");
    constexpr shell::PageReloadPolicy never_back{.first_delay = 600s, .max_reloads = 1};
    ShellHarness h({}, {}, false, never_back, 600s);
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(h.wait_loaded());
    h.script("main", "window.holdQuit = true; return 1;");
    FakeCapture capture;
    *h.state().capture_session.lock() = capture.session();
    const auto kill_web_processes = [&] {
      const auto pids = children_named(::getpid(), "WebKitWebProces");
      ASSERT_FALSE(pids.empty());
      for (pid_t pid : pids) ::kill(pid, SIGKILL);
      ASSERT_TRUE(spin_until([&] { return !h.shell().page_loaded("main"); }));
    };

    if (died_first) kill_web_processes();
    h.shell().quit();
    if (!died_first) {
      ASSERT_TRUE(spin_until([&] { return quit_asked(h) == "1"; }));
      kill_web_processes();
    }
    ASSERT_TRUE(spin_until([&] { return h.shell().exit_code().has_value(); }));
    EXPECT_EQ(h.shell().exit_code(), 0);
    EXPECT_TRUE(capture.finished->load());
    EXPECT_FALSE(slot_filled(h));
  }
}

// The session's logout (SIGTERM), Ctrl+C in a terminal (SIGINT) and a closed terminal (SIGHUP).
class QuitSignal : public ::testing::TestWithParam<int> {};

TEST_P(QuitSignal, TakesTheSameRoad) {
  ShellHarness h;
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.wait_loaded());
  h.script("main", "window.holdQuit = true; return 1;");
  ASSERT_EQ(::raise(GetParam()), 0);
  ASSERT_TRUE(spin_until([&] { return quit_asked(h) == "1"; }));
  // The program is still there, waiting for the page to store what it has.
  EXPECT_FALSE(h.shell().exit_code().has_value());
  h.script("main", "window.__MURLOWEN__.invoke('plugin:process|exit', {code: 0}); return 1;");
  ASSERT_TRUE(spin_until([&] { return h.shell().exit_code().has_value(); }));
  EXPECT_EQ(h.shell().exit_code(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace murlowen::testing
