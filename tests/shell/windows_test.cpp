// Both windows under a real X server: their properties, the overlay's page loaded while hidden,
// and the window rule (closing main hides it, the tray's "show" and the shortcut bring it back
// with its page untouched).
#include <gtest/gtest.h>

#include "shell_harness.hpp"

namespace murlowen::testing {
namespace {

TEST(ShellWindows, MainAndOverlayHaveTheirConfiguredProperties) {
  ShellHarness h;
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.wait_loaded());
  shell::WebWindow* main = h.shell().window("main");
  shell::WebWindow* overlay = h.shell().window("dictation");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(overlay, nullptr);

  // 1280x860 where the screen holds it; the test's screen has no window manager, so its work
  // area is the whole screen.
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_monitor(gdk_display_get_default(), 0), &area);
  const int want_w = std::min(1280, area.width);
  const int want_h = std::min(860, area.height);
  EXPECT_TRUE(spin_until([&] {
    int w = 0, hgt = 0;
    gtk_window_get_size(main->gtk_window(), &w, &hgt);
    return w == want_w && hgt == want_h;
  })) << "screen "
      << area.width << "x" << area.height;

  struct Expect {
    shell::WebWindow* window;
    const char* title;
    bool visible, decorated, resizable, keep_above, skip_taskbar, focus_on_map, rgba;
  };
  const Expect cases[] = {
      {main, "Murlowen", true, true, true, false, false, true, false},
      {overlay, "Dictation", false, false, false, true, true, false, true},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.title);
    GtkWindow* w = c.window->gtk_window();
    EXPECT_EQ(c.window->title(), c.title);
    EXPECT_EQ(c.window->is_visible(), c.visible);
    EXPECT_EQ(static_cast<bool>(gtk_window_get_decorated(w)), c.decorated);
    EXPECT_EQ(static_cast<bool>(gtk_window_get_resizable(w)), c.resizable);
    EXPECT_EQ(c.window->is_always_on_top(), c.keep_above);
    EXPECT_EQ(static_cast<bool>(gtk_window_get_skip_taskbar_hint(w)), c.skip_taskbar);
    EXPECT_EQ(static_cast<bool>(gtk_window_get_focus_on_map(w)), c.focus_on_map);
    GdkVisual* visual = gtk_widget_get_visual(GTK_WIDGET(w));
    EXPECT_EQ(gdk_visual_get_depth(visual) == 32, c.rgba);
  }
  GdkRGBA background{};
  webkit_web_view_get_background_color(overlay->view(), &background);
  EXPECT_EQ(background.alpha, 0.0);

  // The overlay's page is loaded though hidden; both views share one web context.
  EXPECT_EQ(h.script("dictation", "return location.search;").value, "\"?dictation\"");
  EXPECT_EQ(h.script("main", "return location.href;").value, "\"murlowen://localhost/index.html\"");
  EXPECT_EQ(webkit_web_view_get_context(overlay->view()),
            webkit_web_view_get_context(main->view()));

  // Shown by its page, the overlay keeps its size and does not take the focus.
  ASSERT_TRUE(
      h.script("dictation", "await __MURLOWEN__.invoke('plugin:window|show'); return 1;").ok);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(overlay->gtk_window())); }));
  EXPECT_TRUE(spin_until([&] {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(overlay->view()), &a);
    return a.width == 280 && a.height == 76;
  }));
  EXPECT_FALSE(overlay->is_focused());
}

TEST(ShellWindows, ClosingMainHidesItAndTheTrayAndShortcutBringItBack) {
  ShellHarness h;
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.wait_loaded());
  shell::WebWindow* main = h.shell().window("main");
  ASSERT_TRUE(h.script("main", "window.kept = 'state'; return 1;").ok);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main->gtk_window())); }));

  // A close request, as the title bar's button sends it.
  gtk_window_close(main->gtk_window());
  ASSERT_TRUE(spin_until([&] { return !main->is_visible(); }));
  EXPECT_TRUE(main->alive());

  h.shell().on_tray_item("show");
  ASSERT_TRUE(spin_until([&] { return main->is_visible(); }));
  EXPECT_EQ(h.script("main", "return window.kept;").value, "\"state\"");

  // The shortcut shows a hidden window; pressed on a visible, focused one it hides it.
  main->hide();
  h.shell().on_shortcut();
  ASSERT_TRUE(spin_until([&] { return main->is_visible(); }));
  if (spin_until([&] { return main->is_focused(); }, std::chrono::seconds(5))) {
    h.shell().on_shortcut();
    EXPECT_TRUE(spin_until([&] { return !main->is_visible(); }));
  }

  // Unknown tray items do nothing; "quit" ends the loop with code 0 once the page has answered.
  h.shell().on_tray_item("other");
  EXPECT_FALSE(h.shell().exit_code().has_value());
  h.shell().on_tray_item("quit");
  ASSERT_TRUE(spin_until([&] { return h.shell().exit_code().has_value(); }));
  EXPECT_EQ(h.shell().exit_code(), 0);
  EXPECT_EQ(h.script("main", "return window.quitAsked;").value, "1");
}

TEST(ShellConfig, PagesComeFromTheBundleOrTheDevelopmentServerRoot) {
  struct Case {
    std::string dev_url;
    std::string main, overlay, origin;
  };
  const Case cases[] = {
      {"", "murlowen://localhost/index.html", "murlowen://localhost/index.html?dictation",
       "murlowen://localhost"},
      {"http://127.0.0.1:1420/", "http://127.0.0.1:1420/", "http://127.0.0.1:1420/?dictation",
       "http://127.0.0.1:1420"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dev_url);
    auto config = shell::build_builtin_config(c.dev_url);
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_EQ(config->page_url(config->window("main")), c.main);
    EXPECT_EQ(config->page_url(config->window("dictation")), c.overlay);
    EXPECT_EQ(config->page_origin, c.origin);
    EXPECT_TRUE(config->is_own_origin(c.main));
    EXPECT_FALSE(config->is_own_origin("http://127.0.0.1:1421/"));
    EXPECT_FALSE(config->is_own_origin("murlowen://evil/index.html"));
    EXPECT_FALSE(config->is_own_origin("file:///etc/passwd"));
  }
  EXPECT_FALSE(shell::build_builtin_config("ftp://127.0.0.1/").ok());
  EXPECT_FALSE(shell::build_builtin_config("not an address").ok());
}

}  // namespace
}  // namespace murlowen::testing
