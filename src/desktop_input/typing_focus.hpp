#pragma once
// Whether typed keys would reach a window the user sees. On X11 the window manager gives the
// input focus to the active window, and whatever has it takes the keys. Under XWayland the X
// focus can stay on an X window (or a placeholder) while a native Wayland window has the
// keyboard, and keys sent through XTEST then land where the user does not look: there the X
// focus counts only while it lies in the window the compositor names active.
#include "desktop_input/xcb_display.hpp"
#include "util/result.hpp"

namespace murlowen::platform {

util::Result<void> check_typing_focus(const XcbDisplay& display);

}  // namespace murlowen::platform
