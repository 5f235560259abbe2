// The real program as a child on an X server of its own: the tray menu over D-Bus
// (com.canonical.dbusmenu), the close rule, the global shortcut typed through XTEST, "Quit"
// ending with code 0, and starts that fail with code 101 (the shortcut taken, no display).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/desktop_app.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_bus.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include "support/x_session.hpp"

namespace murlowen::testing {
namespace {

TEST(AppProcess, TrayShortcutAndCloseRuleDriveTheMainWindowAndQuitEndsWithZero) {
  XSession x(false);
  ASSERT_TRUE(x.ready());
  Display* d = x.display();
  TempDir home;
  DesktopApp app(x.name(), home);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);

  Window main = 0;
  ASSERT_TRUE(wait_for([&] {
    return (main = find_window(d, "Murlowen")) != 0 && viewable(d, main);
  })) << app.debug_log();
  Window overlay = 0;
  ASSERT_TRUE(wait_for([&] { return (overlay = find_window(d, "Dictation")) != 0; }));
  EXPECT_FALSE(viewable(d, overlay));

  std::optional<TrayMenu> menu = wait_for_tray_menu(bus, app.process().pid());
  ASSERT_TRUE(menu) << app.debug_log();
  ASSERT_TRUE(menu->ids.count("Show Murlowen"));
  ASSERT_TRUE(menu->ids.count("Quit"));
  EXPECT_LT(menu->ids["Show Murlowen"], menu->ids["Quit"]);

  // Closing hides; the tray's "Show Murlowen" brings the same window back.
  request_close(d, main);
  ASSERT_TRUE(wait_for([&] { return !viewable(d, main); }));
  click(bus, *menu, "Show Murlowen");
  ASSERT_TRUE(wait_for([&] { return viewable(d, main); }));
  EXPECT_EQ(find_window(d, "Murlowen"), main);

  // The shortcut shows a hidden window.
  request_close(d, main);
  ASSERT_TRUE(wait_for([&] { return !viewable(d, main); }));
  press_shortcut(d);
  ASSERT_TRUE(wait_for([&] { return viewable(d, main); })) << app.debug_log();

  // "Quit" ends the program with code 0.
  click(bus, *menu, "Quit");
  const int status = app.process().wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << app.debug_log();

  g_object_unref(bus);
}

TEST(AppProcess, AShortcutTakenByAnotherProgramFailsTheStartWith101) {
  XSession x(false);
  ASSERT_TRUE(x.ready());
  Display* d = x.display();
  // Hold Super+Shift+B (with every lock variant) ourselves.
  const KeyCode b = XKeysymToKeycode(d, XK_b);
  const unsigned super = XkbKeysymToModifiers(d, XK_Super_L);
  for (unsigned lock : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                        static_cast<unsigned>(Mod2Mask | LockMask)}) {
    XGrabKey(d, b, super | ShiftMask | lock, DefaultRootWindow(d), False, GrabModeAsync,
             GrabModeAsync);
  }
  XSync(d, False);

  TempDir home;
  DesktopApp app(x.name(), home);
  const int status = app.process().wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  const std::string log = app.debug_log();
  EXPECT_NE(log.find("\n[PANIC] Failed to setup app: global shortcut: "), std::string::npos) << log;
  EXPECT_NE(log.find("[BACKTRACE]\n"), std::string::npos);
  // A failed start leaves nothing in the temporary folder either.
  EXPECT_TRUE(std::filesystem::is_empty(DesktopApp::temp_dir_of(home)));
}

// Started from a terminal without a display (over ssh, a broken session): the one-line reason
// reaches the terminal, while the exit code and the crash record in the log stay as they were.
TEST(AppProcess, WithoutADisplayTheStartSaysWhyOnStandardError) {
  TempDir home;
  DesktopApp app("", home, {{"DISPLAY", std::nullopt}});
  const int status = app.process().wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  const std::string reason =
      "error while running the application: cannot open the display (is DISPLAY set?)";
  EXPECT_EQ(app.process().err(), "murlowen: " + reason + "\n");
  const std::string log = app.debug_log();
  EXPECT_NE(log.find("\n[PANIC] " + reason + "\n[BACKTRACE]\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace murlowen::testing
