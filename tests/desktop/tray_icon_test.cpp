// The tray's icon and the windows' icons: the symbolic quill by name when the icon theme has it
// (the panel recolours it for dark and light panels), else a drawn quill with a light body and a
// dark rim from the user's cache folder; and whatever way the program ends, nothing of it is left
// in the temporary folder.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/desktop_app.hpp"
#include "support/system_share.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_bus.hpp"
#include "support_paths.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include <X11/Xatom.h>

#include "support/x_session.hpp"

namespace murlowen::testing {
namespace {

// Whether `w` carries pixels in _NET_WM_ICON.
bool has_window_icon(Display* d, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found =
      XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 4, False, XA_CARDINAL,
                         &type, &format, &count, &after, &data) == Success &&
      count == 4;
  if (data != nullptr) XFree(data);
  return found;
}

struct Started {
  std::string icon;
  bool window_icon = false;
};

// Starts the program, reads its tray icon and window icon, and quits it from the tray.
Started start_and_quit(XSession& x, const TempDir& home, const EnvChanges& env) {
  Started run;
  DesktopApp app(x.name(), home, env);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  Window main = 0;
  EXPECT_TRUE(wait_for([&] {
    return (main = find_window(x.display(), "Murlowen")) != 0 && viewable(x.display(), main);
  })) << app.debug_log();
  const auto menu = wait_for_tray_menu(bus, app.process().pid());
  EXPECT_TRUE(menu) << app.debug_log();
  if (menu) {
    run.icon = tray_property(bus, menu->bus_name, "IconName").value_or("");
    run.window_icon = main != 0 && has_window_icon(x.display(), main);
    click(bus, *menu, "Quit");
  }
  const int status = app.process().wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << app.debug_log();
  g_object_unref(bus);
  return run;
}

TEST(TrayIcon, TheThemesSymbolicIconWhenInstalled) {
  XSession x(false);
  ASSERT_TRUE(x.ready());
  TempDir home;
  // The build tree holds the icons in their installed layout.
  const std::string share = (bin_dir().parent_path() / "share").string();
  ASSERT_TRUE(
      std::filesystem::exists(share + "/icons/hicolor/symbolic/apps/murlowen-tray-symbolic.svg"));
  const Started run =
      start_and_quit(x, home, {{"XDG_DATA_DIRS", share + ":" + system_data_dirs()}});
  EXPECT_EQ(run.icon, "murlowen-tray-symbolic");
  EXPECT_TRUE(run.window_icon);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "cache" / "app.murlowen.desktop"));
}

TEST(TrayIcon, TheDrawnQuillWithoutAThemeAndTenRunsLeaveNoTemporaryFiles) {
  XSession x(false);
  ASSERT_TRUE(x.ready());
  TempDir home;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const Started run = start_and_quit(x, home, {});
    const auto expected = home.path() / "cache" / "app.murlowen.desktop" / "murlowen-tray.png";
    ASSERT_EQ(run.icon, expected.string());
    EXPECT_TRUE(run.window_icon);
    if (i == 0) {
      // Readable on a dark and on a light panel: light body, dark rim.
      GdkPixbuf* image = gdk_pixbuf_new_from_file(run.icon.c_str(), nullptr);
      ASSERT_NE(image, nullptr);
      const guchar* px = gdk_pixbuf_get_pixels(image);
      const int stride = gdk_pixbuf_get_rowstride(image);
      int light = 0, dark = 0;
      for (int y = 0; y < gdk_pixbuf_get_height(image); ++y) {
        for (int xx = 0; xx < gdk_pixbuf_get_width(image); ++xx) {
          const guchar* p = px + y * stride + xx * 4;
          if (p[3] < 200) continue;
          if (p[0] > 0xc0) ++light;
          if (p[0] < 0x60) ++dark;
        }
      }
      g_object_unref(image);
      EXPECT_GT(light, 40);
      EXPECT_GT(dark, 40);
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(DesktopApp::temp_dir_of(home))) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << left.size() << " left, first " << (left.empty() ? "" : left[0]);
}

}  // namespace
}  // namespace murlowen::testing
