// Typing under a Wayland session (headless Weston with XWayland): while a native Wayland window
// is the one on top and XWayland's focus rests on an X window the compositor does not name
// active, keys sent through XTEST would land where the user does not look. The typer says so,
// the dictation reports "inject_failed" with its text (which the page keeps), and the X window
// receives nothing.
#include <gtest/gtest.h>

#include "desktop_input/xtest_typer.hpp"
#include "dictation_fixture.hpp"
#include "dictation_hotkey/inject.hpp"
#include "support/child_process.hpp"
#include "support/text_entry.hpp"
#include "support/weston_session.hpp"
#include "support_paths.hpp"

namespace murlowen::dictation_hotkey::dictation {
namespace {

using testing::final_text_handler;

class WaylandTyping : public testing::DictationFixture {};

TEST_F(WaylandTyping, ANativeWaylandWindowOnTopGetsNothingAndTheTextIsKept) {
  testing::WestonSession weston;
  ASSERT_FALSE(weston.x_display().empty()) << testing::read_file(weston.log_path());
  testing::TextEntry entry(testing::bin_dir(), weston.x_display());
  testing::ChildProcess wayland_window(
      "/usr/bin/weston-simple-shm",
      testing::ChildOptions{.args = {},
                            .env = {{"WAYLAND_DISPLAY", weston.socket()},
                                    {"XDG_RUNTIME_DIR", weston.runtime().string()},
                                    {"DISPLAY", std::nullopt}},
                            .pipe_stdin = false});

  const std::string said = "안녕하세요 kept";
  stt_.on_connection(final_text_handler(said));
  auto d = deps();
  d.inject_text = [&](std::string_view text) {
    return inject::imp::inject_text(
        text, [&] { return platform::open_xtest_typer({weston.x_display()}); });
  };
  dictation_ = std::make_unique<Dictation>(*app_, std::move(d));
  dictation_->start();
  dictation_->stop();
  finish();

  EXPECT_TRUE(app_->events_named("dictation_committed").empty());
  const auto errors = app_->events_named("dictation_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["code"], "inject_failed");
  EXPECT_EQ(errors[0].payload["message"],
            "no X11 window has the keyboard focus: a Wayland window cannot be typed into");
  EXPECT_EQ(errors[0].payload["text"], said);
  EXPECT_EQ(entry.text(), "");
}

}  // namespace
}  // namespace murlowen::dictation_hotkey::dictation
