/*
 * Opens a connection together with the root window of the screen that the display name selects,
 * and provides the round trip that other code uses as a barrier.
 */
#include "desktop_input/xcb_display.hpp"

#include <string>

namespace murlowen::platform {

util::Result<XcbDisplay> open_xcb_display(const char* display) {
  const char* name = display != nullptr ? display : std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return util::Error("no X display (DISPLAY is not set)");
  int screen = 0;
  XcbConnection connection(xcb_connect(name, &screen));
  // xcb_connect reports failure through this state, not through a null pointer.
  if (xcb_connection_has_error(connection.get()) != 0) {
    return util::Error(std::string("cannot connect to X display ") + name);
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  // Screens can only be reached by stepping: ":0.1" gives screen 1, one step from the first.
  for (int i = 0; i < screen && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return util::Error(std::string("X display ") + name + " has no such screen");
  XcbDisplay out;
  out.root = it.data->root;
  out.connection = std::move(connection);
  return out;
}

bool xcb_sync(xcb_connection_t* connection) {
  // The server answers a connection's requests in order, so this reply proves the earlier ones
  // were handled.
  XcbPtr<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  return reply != nullptr && xcb_connection_has_error(connection) == 0;
}

}  // namespace murlowen::platform
