#pragma once
// What the X server says about a top-level window's focus, apart from GTK's own idea of it: a
// passive key grab (the global shortcut) makes GTK believe its window lost the focus while the
// key is down, though the keyboard focus never moved.
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

namespace murlowen::platform {

// Whether the X input focus is on `window` or inside it; nothing when the display is not X11
// or the window has no X window yet.
std::optional<bool> x11_has_input_focus(GtkWindow* window);

// The X server's current time, for focus requests that answer a user action whose own event
// time is not known (a tray menu click arrives over D-Bus); 0 when the display is not X11.
std::uint32_t x11_server_time(GtkWindow* window);

}  // namespace murlowen::platform
