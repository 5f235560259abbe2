// The main window's rule on a desktop with a window manager (openbox): the shortcut hides the
// focused window, shows and focuses a hidden one, brings forward one behind another window, and
// its release does nothing; closing hides; the tray's "Show Murlowen" shows and focuses.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>

#include "support/desktop_app.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_bus.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include "support/x_session.hpp"

namespace murlowen::testing {
namespace {

// Shown, holding the keyboard focus, and the window manager's active window. Openbox may name a
// hidden window active still, so the X input focus is what decides.
bool shown_and_focused(Display* d, Window w) {
  return viewable(d, w) && has_input_focus(d, w);
}

class WindowRule : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ready());
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
    app_ = std::make_unique<DesktopApp>(x_.name(), home_);
    Display* d = x_.display();
    ASSERT_TRUE(wait_for([&] {
      return (main_ = find_window(d, "Murlowen")) != 0 && shown_and_focused(d, main_);
    })) << app_->debug_log();
    menu_ = wait_for_tray_menu(bus_, app_->process().pid());
    ASSERT_TRUE(menu_) << app_->debug_log();
  }
  void TearDown() override {
    if (menu_) {
      click(bus_, *menu_, "Quit");
      const int status = app_->process().wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app_->debug_log();
    }
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  XSession x_{true};
  TempDir home_;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<DesktopApp> app_;
  std::optional<TrayMenu> menu_;
  Window main_ = 0;
};

TEST_F(WindowRule, TheShortcutHidesTheFocusedWindowAndShowsAndFocusesItAgain) {
  Display* d = x_.display();
  press_shortcut(d);
  ASSERT_TRUE(wait_for([&] { return !viewable(d, main_); })) << app_->debug_log();
  press_shortcut(d);
  ASSERT_TRUE(wait_for([&] { return shown_and_focused(d, main_); })) << app_->debug_log();
  EXPECT_TRUE(wait_for([&] { return active_window(d) == main_; }));
  // And the round again: the focus it was given counts as focus.
  press_shortcut(d);
  EXPECT_TRUE(wait_for([&] { return !viewable(d, main_); })) << app_->debug_log();
}

// Pressed as people press it and as xdotool does, in quick succession: each press turns the
// window over, five times running, whichever keys go up first and however short the press.
TEST_F(WindowRule, EveryPressOfTheShortcutTogglesTheWindowInEitherReleaseOrder) {
  using std::chrono::milliseconds;
  Display* d = x_.display();
  struct Way {
    const char* name;
    std::function<void()> press;
  };
  const Way ways[] = {
      {"letter released first", [&] { press_shortcut(d, ReleaseOrder::LetterFirst, {}); }},
      {"modifiers released first", [&] { press_shortcut(d, ReleaseOrder::ModifiersFirst, {}); }},
      {"a 30 ms press, letter first",
       [&] { press_shortcut(d, ReleaseOrder::LetterFirst, milliseconds(30)); }},
      {"a 30 ms press, modifiers first",
       [&] { press_shortcut(d, ReleaseOrder::ModifiersFirst, milliseconds(30)); }},
      {"xdotool key super+shift+b",
       [&] {
         ChildOptions o;
         o.args = {"key", "super+shift+b"};
         o.env["DISPLAY"] = x_.name();
         o.pipe_stdin = false;
         ChildProcess xdotool("/usr/bin/xdotool", o);
         EXPECT_EQ(xdotool.wait(), 0);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Five presses from shown and focused: hidden, shown, hidden, shown, hidden; a sixth shows
    // it again for the next way.
    for (int press = 1; press <= 6; ++press) {
      SCOPED_TRACE(press);
      way.press();
      if (press % 2 == 1) {
        // Hidden, and the window manager has given the keyboard focus a home again: until it
        // does, X has no focus window and drops every key, the next press included.
        ASSERT_TRUE(wait_for([&] { return !viewable(d, main_) && has_focus_window(d); },
                             std::chrono::seconds(30)))
            << app_->debug_log();
      } else {
        ASSERT_TRUE(wait_for([&] { return shown_and_focused(d, main_); }, std::chrono::seconds(30)))
            << app_->debug_log();
      }
    }
  }
}

TEST_F(WindowRule, TheShortcutBringsForwardAWindowBehindAnotherInsteadOfHidingIt) {
  Display* d = x_.display();
  OtherWindow other(d, "Other application");
  ASSERT_TRUE(wait_for([&] { return viewable(d, other.id()); }));
  activate(d, other.id());
  ASSERT_TRUE(wait_for([&] { return has_input_focus(d, other.id()); }));
  ASSERT_TRUE(viewable(d, main_));

  press_shortcut(d);
  ASSERT_TRUE(wait_for([&] { return shown_and_focused(d, main_); })) << app_->debug_log();
  EXPECT_TRUE(wait_for([&] { return active_window(d) == main_; }));
}

TEST_F(WindowRule, OnlyThePressActsTheReleaseLeavesTheWindowAlone) {
  Display* d = x_.display();
  // Held down: the press alone hides the window.
  shortcut_down(d);
  ASSERT_TRUE(wait_for([&] { return !viewable(d, main_); })) << app_->debug_log();
  shortcut_up(d);
  // Had the release acted, it would have shown the window again; the next press shows it, and
  // the one after hides it: each press is one step.
  shortcut_down(d);
  ASSERT_TRUE(wait_for([&] { return shown_and_focused(d, main_); })) << app_->debug_log();
  shortcut_up(d);
  shortcut_down(d);
  ASSERT_TRUE(wait_for([&] { return !viewable(d, main_); })) << app_->debug_log();
  shortcut_up(d);
}

TEST_F(WindowRule, CloseHidesAndTheTrayShowsAndFocuses) {
  Display* d = x_.display();
  OtherWindow other(d, "Other application");
  ASSERT_TRUE(wait_for([&] { return viewable(d, other.id()); }));
  request_close(d, main_);
  ASSERT_TRUE(wait_for([&] { return !viewable(d, main_); }));
  activate(d, other.id());
  ASSERT_TRUE(wait_for([&] { return has_input_focus(d, other.id()); }));

  click(bus_, *menu_, "Show Murlowen");
  ASSERT_TRUE(wait_for([&] { return shown_and_focused(d, main_); })) << app_->debug_log();
  EXPECT_EQ(find_window(d, "Murlowen"), main_);
}

}  // namespace
}  // namespace murlowen::testing
