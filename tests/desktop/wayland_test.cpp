// A real Wayland session (Weston's headless back end with XWayland) and GDK_BACKEND unset, as on
// a default GNOME desktop: the program starts (no exit 101) and its main window is shown through
// XWayland, with the tray and the shortcut grab working there.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "support/desktop_app.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_bus.hpp"
#include "support/weston_session.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include "support/x_session.hpp"

namespace murlowen::testing {
namespace {

TEST(WaylandSession, TheProgramRunsThroughXWaylandAndShowsItsMainWindow) {
  WestonSession weston;
  ASSERT_FALSE(weston.x_display().empty()) << read_file(weston.log_path());
  TempDir home;
  DesktopApp app(weston.x_display(), home,
                 {{"WAYLAND_DISPLAY", weston.socket()},
                  {"XDG_RUNTIME_DIR", weston.runtime().string()},
                  {"GDK_BACKEND", std::nullopt}});
  // Windows come and go while the test looks at them: a query on a vanished window must fail
  // quietly, not end the test (Xlib's default handler exits, leaving the program running).
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* d = XOpenDisplay(weston.x_display().c_str());
  ASSERT_NE(d, nullptr) << read_file(weston.log_path());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);

  Window main = 0;
  const bool shown = wait_for([&] {
    siginfo_t ended{};
    if (::waitid(P_PID, static_cast<id_t>(app.process().pid()), &ended,
                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid != 0) {
      return true;  // ended early: the status below says how
    }
    return (main = find_window(d, "Murlowen")) != 0 && viewable(d, main);
  });
  ASSERT_TRUE(shown && main != 0) << app.debug_log();
  const auto menu = wait_for_tray_menu(bus, app.process().pid());
  ASSERT_TRUE(menu) << app.debug_log();
  EXPECT_EQ(app.debug_log().find("[PANIC]"), std::string::npos) << app.debug_log();

  click(bus, *menu, "Quit");
  const int status = app.process().wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << app.debug_log();
  g_object_unref(bus);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace murlowen::testing
