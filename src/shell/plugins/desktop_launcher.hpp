#pragma once
// What the opener needs from the desktop: open an address with the handler registered for its
// scheme, and show a file selected in the file manager. The real one is GIO and D-Bus
// (platform/gio_launcher.hpp); tests record the calls instead.
#include <string>

#include "util/result.hpp"

namespace murlowen::shell::plugins {

class DesktopLauncher {
 public:
  virtual ~DesktopLauncher() = default;
  // Hands `uri` as one argument to the desktop's handler for its scheme; never through a shell.
  virtual util::Result<void> open_uri(const std::string& uri) = 0;
  // Asks the file manager to show `file_uri` selected in its folder.
  virtual util::Result<void> show_item(const std::string& file_uri) = 0;
};

}  // namespace murlowen::shell::plugins
