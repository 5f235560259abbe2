#pragma once
// Our own connections to the X server, through XCB: unlike Xlib it reports a lost connection as
// a state to check instead of ending the process, and it is safe on any thread.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "util/result.hpp"

namespace murlowen::platform {

struct XcbDisconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

struct XcbFree {
  void operator()(void* reply) const { std::free(reply); }
};
// A reply, error or event that XCB allocated.
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

struct XcbDisplay {
  XcbConnection connection;
  xcb_window_t root = 0;
  xcb_connection_t* get() const { return connection.get(); }
};

// Connects to `display`, or to $DISPLAY when it is null.
util::Result<XcbDisplay> open_xcb_display(const char* display = nullptr);

// Waits until the server has handled every request sent so far; false when the connection is
// lost.
bool xcb_sync(xcb_connection_t* connection);

}  // namespace murlowen::platform
