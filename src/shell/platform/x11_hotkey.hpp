#pragma once
// A global shortcut on X11: Super+Shift plus the key at a fixed keyboard position, grabbed on the
// root window of the GTK display. Only presses act; holding the key does not repeat.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/result.hpp"

namespace murlowen::platform {

class GlobalHotkey {
 public:
  // `key_position` is the XKB name of the key's position ("AB05": the key that types B on a US
  // layout), so the shortcut stays on that key whatever the layout. Main thread only; the
  // handler runs on the main thread with the X server time of the key press, which focus
  // requests made for it must carry.
  static util::Result<std::unique_ptr<GlobalHotkey>> grab_super_shift(
      const std::string& key_position, std::function<void(std::uint32_t event_time)> on_press);
  ~GlobalHotkey();
  GlobalHotkey(const GlobalHotkey&) = delete;
  GlobalHotkey& operator=(const GlobalHotkey&) = delete;

 private:
  struct Impl;
  explicit GlobalHotkey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace murlowen::platform
