// The global shortcut on an X server of the test's own: a press calls the handler once with the
// key event's time, a held key's repeats and the release call nothing. A filter that sees every
// key event before the shortcut does tells when the server's events have arrived, so nothing
// here waits on time.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "shell/platform/x11_hotkey.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/x_session.hpp"

namespace murlowen::testing {
namespace {

struct SeenKeys {
  int presses = 0;
  int releases = 0;
  static GdkFilterReturn record(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<SeenKeys*>(data);
    const auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type == KeyPress) ++self->presses;
    if (ev->type == KeyRelease) ++self->releases;
    return GDK_FILTER_CONTINUE;
  }
};

bool spin_until(const std::function<bool()>& done) {
  return wait_for([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return done();
  });
}

TEST(GlobalHotkey, OnlyAPressActsAndItCarriesTheKeyEventsTime) {
  XSession x(false);
  ASSERT_TRUE(x.ready());
  ::setenv("DISPLAY", x.name().c_str(), 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  SeenKeys seen;
  // Added first, so it sees the keys before the shortcut's own filter takes them.
  gdk_window_add_filter(nullptr, &SeenKeys::record, &seen);

  std::vector<std::uint32_t> calls;
  auto hotkey = platform::GlobalHotkey::grab_super_shift(
      "AB05", [&](std::uint32_t time) { calls.push_back(time); });
  ASSERT_TRUE(hotkey.ok()) << hotkey.error().message();
  Display* d = x.display();

  shortcut_down(d);
  ASSERT_TRUE(spin_until([&] { return seen.presses >= 1; }));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0], 0u);

  // The key held down: the server repeats the press; nothing more happens.
  const KeyCode b = XKeysymToKeycode(d, XK_b);
  XTestFakeKeyEvent(d, b, True, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(spin_until([&] { return seen.presses >= 2; }));
  EXPECT_EQ(calls.size(), 1u);

  shortcut_up(d);
  ASSERT_TRUE(spin_until([&] { return seen.releases >= 1; }));
  EXPECT_EQ(calls.size(), 1u);

  // The next press acts again, with a later time.
  press_shortcut(d);
  ASSERT_TRUE(spin_until([&] { return seen.releases >= 2; }));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_GE(calls[1], calls[0]);

  hotkey->reset();
  gdk_window_remove_filter(nullptr, &SeenKeys::record, &seen);
}

}  // namespace
}  // namespace murlowen::testing
