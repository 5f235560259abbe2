#include "desktop_input/held_modifiers.hpp"

#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "desktop_input/xcb_display.hpp"

namespace murlowen::platform {

namespace {

// The keycodes that act as modifiers, Lock left out: a lock is not held, and switching Caps Lock
// off is the typer's own business.
std::set<xcb_keycode_t> modifier_keycodes(xcb_connection_t* c) {
  std::set<xcb_keycode_t> out;
  XcbPtr<xcb_get_modifier_mapping_reply_t> reply(
      xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
  if (!reply) return out;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
  const int per = reply->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    if (modifier == 1) continue;  // Lock
    for (int i = 0; i < per; ++i) {
      if (const xcb_keycode_t code = codes[modifier * per + i]; code != 0) out.insert(code);
    }
  }
  return out;
}

// The keys one input device holds down now, or nothing when it has no keys.
std::optional<std::vector<xcb_keycode_t>> keys_down(xcb_connection_t* c, std::uint8_t device) {
  XcbPtr<xcb_input_query_device_state_reply_t> reply(
      xcb_input_query_device_state_reply(c, xcb_input_query_device_state(c, device), nullptr));
  if (!reply) return std::nullopt;
  for (auto it = xcb_input_query_device_state_classes_iterator(reply.get()); it.rem > 0;
       xcb_input_input_state_next(&it)) {
    if (it.data->class_id != XCB_INPUT_INPUT_CLASS_KEY) continue;
    const auto* keys = reinterpret_cast<const xcb_input_key_state_t*>(it.data);
    std::vector<xcb_keycode_t> down;
    for (int code = 8; code < 256; ++code) {
      if ((keys->keys[code / 8] & (1u << (code % 8))) != 0) {
        down.push_back(static_cast<xcb_keycode_t>(code));
      }
    }
    return down;
  }
  return std::nullopt;
}

}  // namespace

std::size_t release_held_modifiers(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
  if (xi == nullptr || xi->present == 0) return 0;
  const std::set<xcb_keycode_t> modifiers = modifier_keycodes(c);
  if (modifiers.empty()) return 0;
  XcbPtr<xcb_input_list_input_devices_reply_t> list(
      xcb_input_list_input_devices_reply(c, xcb_input_list_input_devices(c), nullptr));
  if (!list) return 0;
  // Each physical keyboard (and XTEST's own) keeps its own keys: a release is only taken from
  // the device that pressed the key, so it is sent as that device's event.
  const auto device_key_release =
      static_cast<std::uint8_t>(xi->first_event + XCB_INPUT_DEVICE_KEY_RELEASE);
  std::size_t released = 0;
  const xcb_input_device_info_t* devices = xcb_input_list_input_devices_devices(list.get());
  const int count = xcb_input_list_input_devices_devices_length(list.get());
  for (int i = 0; i < count; ++i) {
    if (devices[i].device_use != XCB_INPUT_DEVICE_USE_IS_X_EXTENSION_KEYBOARD) continue;
    const auto down = keys_down(c, devices[i].device_id);
    if (!down) continue;
    for (xcb_keycode_t code : *down) {
      if (modifiers.count(code) == 0) continue;
      xcb_test_fake_input(c, device_key_release, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                          devices[i].device_id);
      ++released;
    }
  }
  xcb_sync(c);
  return released;
}

}  // namespace murlowen::platform
