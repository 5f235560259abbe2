#pragma once
// Modifier keys the user still holds when typing starts (Ctrl, Alt, Super, Shift and the other
// modifiers; not the locks) are released for the typing, on the very keyboard that holds them,
// so that typed text is never read as shortcuts by the target window. They are not pressed again
// afterwards: a key the user lets go of meanwhile must not stay logically down, and a key still
// held simply counts as released until it is pressed again.
#include <xcb/xcb.h>

#include <cstddef>

namespace murlowen::platform {

// Releases every held modifier key; the number of keys released.
std::size_t release_held_modifiers(xcb_connection_t* connection);

}  // namespace murlowen::platform
