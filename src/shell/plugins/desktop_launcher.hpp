#pragma once
// What the opener needs from the desktop: open an address with the handler registered for its
// scheme, show a file selected in the file manager, and open a folder. The real one is GIO and
// D-Bus (shell/platform/gio_launcher.hpp); tests record the calls instead.
#include <fmt/format.h>

#include <cctype>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace murlowen::shell::plugins {

// "file://" followed by the percent-encoded absolute path.
inline std::string file_uri(std::string_view absolute_path) {
  std::string out = "file://";
  for (const char c : absolute_path) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

class DesktopLauncher {
 public:
  virtual ~DesktopLauncher() = default;
  // Hands `uri` as one argument to the desktop's handler for its scheme; never through a shell.
  virtual util::Result<void> open_uri(const std::string& uri) = 0;
  // Asks the file manager to show `file_uri` selected in its folder.
  virtual util::Result<void> show_item(const std::string& file_uri) = 0;
  // Opens the folder at `absolute_path` in the file browser. A launcher that only opens
  // addresses hands over the folder's file:// address.
  virtual util::Result<void> open_folder(const std::string& absolute_path) {
    return open_uri(file_uri(absolute_path));
  }
};

}  // namespace murlowen::shell::plugins
