// The dictation overlay (the real page) on a screen of its own, without and with a compositor
// (xcompmgr): from the screen's pixels, what lies around the card is the desktop behind the
// window (as the screen shows it beside the window), never black, and the card's place never turns
// black while it fades out.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "shell/web_window.hpp"
#include "shell_harness.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include "support/x_session.hpp"

namespace murlowen::testing {
namespace {

constexpr unsigned long kDesktop = 0x3366cc;  // the root window's colour, where nothing paints it

struct Pixel {
  int r, g, b;
  bool black() const { return r + g + b < 90; }
  bool near(const Pixel& o) const {
    return std::abs(r - o.r) + std::abs(g - o.g) + std::abs(b - o.b) < 30;
  }
  bool paper() const { return r > 200 && g > 170 && b > 120 && r > b + 20; }
};

// What the screen shows at window-relative points of the overlay.
class Screen {
 public:
  explicit Screen(Display* d) : d_(d) {}
  // The overlay's 120x120 pixels, and the desktop's colour beside it on the left.
  bool grab(Window w) {
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    if (image_ != nullptr) XDestroyImage(image_);
    image_ = XGetImage(d_, DefaultRootWindow(d_), x - 8, y, 128, 120, AllPlanes, ZPixmap);
    return image_ != nullptr;
  }
  Pixel desktop() const { return pixel(0, 60); }
  Pixel at(int x, int y) const { return pixel(x + 8, y); }
  ~Screen() {
    if (image_ != nullptr) XDestroyImage(image_);
  }

 private:
  Pixel pixel(int x, int y) const {
    const unsigned long p = XGetPixel(image_, x, y);
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
  }
  Display* d_;
  XImage* image_ = nullptr;
};

// The window's corners lie outside the card, its halo and its particles; (52, 42) lies on the
// card's paper, clear of the quill and of the particles' paths.
const int kCorners[][2] = {{2, 2}, {117, 2}, {2, 117}, {117, 117}};
constexpr int kPaperX = 52;
constexpr int kPaperY = 42;

bool corners_show_desktop(const Screen& s) {
  for (const auto& c : kCorners) {
    if (!s.at(c[0], c[1]).near(s.desktop())) return false;
  }
  return true;
}

void overlay_shows_the_desktop_around_the_card(bool compositor) {
  XSession x(false);
  ASSERT_TRUE(x.ready());
  Display* d = x.display();
  XSetWindowBackground(d, DefaultRootWindow(d), kDesktop);
  XClearWindow(d, DefaultRootWindow(d));
  XSync(d, False);
  std::unique_ptr<ChildProcess> xcompmgr;
  if (compositor) {
    ChildOptions o;
    o.env["DISPLAY"] = x.name();
    o.pipe_stdin = false;
    xcompmgr = std::make_unique<ChildProcess>("/usr/bin/xcompmgr", o);
  }
  ::setenv("DISPLAY", x.name().c_str(), 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  if (compositor) {
    ASSERT_TRUE(spin_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }));
  } else {
    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
  }

  ShellHarness h(commands::CommandTable(), {}, false, {}, shell::kQuitBound,
                 source_dir() / "frontend" / "dist");
  ASSERT_TRUE(h.ready());
  ASSERT_TRUE(h.wait_loaded());
  // Only the desktop lies behind the overlay.
  h.shell().window("main")->hide();
  shell::WebWindow* overlay = h.shell().window("dictation");
  GtkWidget* widget = GTK_WIDGET(overlay->gtk_window());

  // The page starts listening some time after it has loaded: said again until it shows. On a
  // busy machine a repeat also lands while the window is still being placed, as a second press
  // does.
  auto listening = [&] {
    if (gtk_widget_get_mapped(widget)) return false;
    h.shell().app().emit("dictation_state", {{"state", "listening"}});
    return true;
  };
  listening();
  const guint again = g_timeout_add(
      300, [](gpointer f) -> gboolean { return (*static_cast<decltype(listening)*>(f))(); },
      &listening);
  const bool mapped = spin_until([&] { return gtk_widget_get_mapped(widget); });
  if (!mapped) g_source_remove(again);
  ASSERT_TRUE(mapped);
  const Window w = GDK_WINDOW_XID(gtk_widget_get_window(widget));
  Screen screen(d);
  const bool settled = spin_until(
      [&] {
        return screen.grab(w) && corners_show_desktop(screen) &&
               screen.at(kPaperX, kPaperY).paper();
      },
      std::chrono::seconds(60));
  if (!settled && screen.grab(w)) {
    const Pixel corner = screen.at(2, 2);
    const Pixel card = screen.at(kPaperX, kPaperY);
    const Pixel desktop = screen.desktop();
    // A window hidden again after it showed leaves only the desktop where it was.
    ADD_FAILURE() << (gtk_widget_get_mapped(widget) ? "shown" : "hidden again") << ": desktop "
                  << desktop.r << "," << desktop.g << "," << desktop.b << " corner " << corner.r
                  << "," << corner.g << "," << corner.b << " card " << card.r << "," << card.g
                  << "," << card.b;
    return;
  }

  // The fade-out, until the window goes: nothing of it turns black.
  h.shell().app().emit("dictation_state", {{"state", "idle"}});
  int frames = 0;
  const bool hidden = spin_until([&] {
    if (!gtk_widget_get_mapped(widget)) return true;
    if (screen.grab(w)) {
      ++frames;
      for (const auto& c : kCorners) {
        const Pixel p = screen.at(c[0], c[1]);
        EXPECT_FALSE(p.black()) << "corner " << c[0] << "," << c[1] << " during the fade-out";
      }
      EXPECT_FALSE(screen.at(kPaperX, kPaperY).black()) << "the card during the fade-out";
    }
    return false;
  });
  EXPECT_TRUE(hidden) << h.script("dictation",
                                  "return document.querySelector('.overlay-card').dataset.phase;")
                             .value;
  EXPECT_GT(frames, 0);
}

TEST(OverlayShape, WithoutACompositorTheCornersShowTheDesktop) {
  overlay_shows_the_desktop_around_the_card(false);
}

TEST(OverlayShape, WithACompositorTheCornersShowTheDesktop) {
  overlay_shows_the_desktop_around_the_card(true);
}

}  // namespace
}  // namespace murlowen::testing
