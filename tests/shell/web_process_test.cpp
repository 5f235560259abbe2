// A page whose web process dies comes back; one whose web process dies at every start is loaded
// again a few times, spaced out, and then the window says why it is empty, with one log line.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shell/page_reloads.hpp"
#include "shell_harness.hpp"
#include "support/processes.hpp"

namespace murlowen::testing {
namespace {

using namespace std::chrono_literals;

// The web processes this test program started (WebKit starts them as its children; the name is
// cut to 15 characters).
std::vector<pid_t> web_processes() {
  return children_named(::getpid(), "WebKitWebProces");
}

// Sets an environment variable for the processes this program starts, and puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(WebProcess, APageWhoseProcessDiesOnceComesBack) {
  ShellHarness h;
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.wait_loaded());
  for (const char* label : {"main", "dictation"}) {
    ASSERT_TRUE(h.script(label, "window.kept = 1; return 1;").ok);
  }
  const auto first = web_processes();
  ASSERT_FALSE(first.empty());
  for (pid_t pid : first) ::kill(pid, SIGKILL);
  // Both pages answer again, loaded anew.
  const auto fresh = [&](const char* label) {
    return h.script(label, "return typeof window.kept;").value == "\"undefined\"";
  };
  EXPECT_TRUE(spin_until([&] { return fresh("main") && fresh("dictation"); }, 120s));
  EXPECT_EQ(h.shell().window("main")->message(), "");
}

TEST(WebProcess, AProcessThatDiesAtEveryStartIsGivenUpAndTheWindowSaysWhy) {
  constexpr shell::PageReloadPolicy policy{.first_delay = 100ms, .max_reloads = 3, .steady = 60s};
  ShellHarness h({}, {}, false, policy);
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.wait_loaded());
  shell::WebWindow* main = h.shell().window("main");
  shell::WebWindow* overlay = h.shell().window("dictation");

  ::testing::internal::CaptureStderr();
  // Web processes started from now on find no EGL vendor and abort as they start, as on a
  // machine without a working graphics driver; the running one is ended to start the first.
  const ScopedEnv no_egl("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/egl_vendor.json");
  for (pid_t pid : web_processes()) ::kill(pid, SIGKILL);
  const bool gave_up =
      spin_until([&] { return !main->message().empty() && !overlay->message().empty(); }, 120s);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(gave_up) << err;

  EXPECT_NE(main->message().find("stopped 4 times in a row"), std::string::npos) << main->message();
  for (const std::string label : {"main", "dictation"}) {
    SCOPED_TRACE(label);
    const std::string prefix = "[shell] web process of the " + label + " window crashed";
    // Three reloads, each waiting twice as long as the one before, and one line on giving up.
    EXPECT_EQ(count(err, prefix + "; reloading the page in 0.1s"), 1u) << err;
    EXPECT_EQ(count(err, prefix + "; reloading the page in 0.2s"), 1u) << err;
    EXPECT_EQ(count(err, prefix + "; reloading the page in 0.4s"), 1u) << err;
    EXPECT_EQ(count(err, prefix + ", 4 times in a row; not reloading it again"), 1u) << err;
  }
}

TEST(PageReloads, DeathsInARowWaitLongerUntilGivenUpAndASteadyPageStartsOver) {
  using Clock = shell::PageReloads::Clock;
  const Clock::time_point t0{};
  shell::PageReloads reloads({.first_delay = 500ms, .max_reloads = 3, .steady = 60s}, t0);
  struct Death {
    std::chrono::milliseconds at;                   // since t0
    std::optional<std::chrono::milliseconds> wait;  // nothing: given up
  };
  const Death deaths[] = {
      {1s, 500ms},
      {2s, 1000ms},
      {4s, 2000ms},
      // A page that lived a minute after its reload starts over.
      {70s, 500ms},
      {71s, 1000ms},
      {72s, 2000ms},
      {73s, std::nullopt},
  };
  for (const Death& d : deaths) {
    SCOPED_TRACE(d.at.count());
    EXPECT_EQ(reloads.on_death(t0 + d.at), d.wait);
    if (d.wait) reloads.reloaded(t0 + d.at + *d.wait);
  }
}

}  // namespace
}  // namespace murlowen::testing
