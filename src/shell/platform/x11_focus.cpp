/*
 * Asks the X server directly about a GTK window's focus and the current time. Both entry points
 * first resolve the X window through one helper, whose null result becomes "no answer" or a time
 * of 0. The focus check then climbs from the focused window towards the root until it meets the
 * given window.
 */
#include "shell/platform/x11_focus.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace murlowen::platform {
namespace {

GdkWindow* x11_window_of(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return nullptr;
  return gdk_window;
}

}  // namespace

std::optional<bool> x11_has_input_focus(GtkWindow* window) {
  GdkWindow* gdk_window = x11_window_of(window);
  if (gdk_window == nullptr) return std::nullopt;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const Window top = GDK_WINDOW_XID(gdk_window);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // GTK keeps the focus on a small child of the top-level window; walk up to the root.
  GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
  // The focused window may belong to another program and vanish during the walk; the trap absorbs
  // the BadWindow error, which GDK would otherwise treat as fatal.
  gdk_x11_display_error_trap_push(gdk_display);
  bool inside = false;
  // None and PointerRoot are special values, not windows to query. With the focus on a grandchild,
  // two steps up reach `top`.
  for (int depth = 0; depth < 16 && focus != None && focus != PointerRoot; ++depth) {
    if (focus == top) {
      inside = true;
      break;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) break;
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return inside;
}

std::uint32_t x11_server_time(GtkWindow* window) {
  GdkWindow* gdk_window = x11_window_of(window);
  if (gdk_window == nullptr) return 0;
  return gdk_x11_get_server_time(gdk_window);
}

}  // namespace murlowen::platform
