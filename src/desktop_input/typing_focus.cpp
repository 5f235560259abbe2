/*
 * Compares the X input focus with the window named active, but only when the server looks like
 * XWayland; on plain X11 having a focus at all is enough. The answers come from separate round
 * trips to the server, so the result is a snapshot that a focus change can outdate at once.
 */
#include "desktop_input/typing_focus.hpp"

#include <xcb/randr.h>

#include <cstring>
#include <string_view>

namespace murlowen::platform {

namespace {

// XWayland names its screens XWAYLAND0, XWAYLAND1, … (the XWAYLAND extension that says so
// directly is newer than many servers in use).
bool is_xwayland(xcb_connection_t* c, xcb_window_t root) {
  // RandR 1.3 is announced first because that version brought in the current-resources request
  // used below. A missing reply counts as plain X11, which leads to the looser focus check.
  XcbPtr<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), nullptr));
  if (!version) return false;
  XcbPtr<xcb_randr_get_screen_resources_current_reply_t> resources(
      xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, root), nullptr));
  if (!resources) return false;
  const xcb_randr_output_t* outputs =
      xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
  for (int i = 0; i < count; ++i) {
    XcbPtr<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
    if (!info) continue;
    const std::string_view name(
        reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
        static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
    if (name.starts_with("XWAYLAND")) return true;
  }
  return false;
}

// The window the window manager names active (_NET_ACTIVE_WINDOW), or none.
xcb_window_t active_window(xcb_connection_t* c, xcb_window_t root) {
  constexpr const char* kName = "_NET_ACTIVE_WINDOW";
  // The 1 asks for the atom only if it already exists; when no one has created it, no window can
  // carry the property.
  XcbPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(kName)), kName), nullptr));
  if (!atom || atom->atom == XCB_NONE) return XCB_NONE;
  // The length 1 counts 32-bit units, so one window id of 4 bytes is fetched. An absent property
  // has format 0 and fails the test below.
  XcbPtr<xcb_get_property_reply_t> property(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 4) {
    return XCB_NONE;
  }
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(property.get()));
}

// Whether `window` is `ancestor` or lies inside it.
bool within(xcb_connection_t* c, xcb_window_t window, xcb_window_t ancestor, xcb_window_t root) {
  // Climbs from the focus towards the root, so a focus on a child of the active window still
  // matches after one step. The root itself never matches, and 32 levels bound the number of round
  // trips.
  for (int depth = 0; depth < 32 && window != XCB_NONE && window != root; ++depth) {
    if (window == ancestor) return true;
    XcbPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    // A window destroyed meanwhile has no reply and counts as outside.
    if (!tree) return false;
    window = tree->parent;
  }
  return false;
}

}  // namespace

util::Result<void> check_typing_focus(const XcbDisplay& display) {
  xcb_connection_t* c = display.get();
  XcbPtr<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!focus) return util::Error("lost the X connection");
  if (!is_xwayland(c, display.root)) {
    // PointerRoot is not XCB_NONE and passes here: keys then go to the window under the pointer.
    if (focus->focus == XCB_NONE) return util::Error("no window has the keyboard focus");
    return {};
  }
  const xcb_window_t active = active_window(c, display.root);
  // No active X window is taken to mean that a Wayland window has the keyboard.
  if (focus->focus == XCB_NONE || active == XCB_NONE ||
      !within(c, focus->focus, active, display.root)) {
    return util::Error(
        "no X11 window has the keyboard focus: a Wayland window cannot be typed into");
  }
  return {};
}

}  // namespace murlowen::platform
