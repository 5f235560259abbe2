#pragma once
// The desktop launcher over GIO: addresses go to the handler that the desktop registered for
// their scheme (the same lookup as xdg-open), files are shown through the file manager's
// org.freedesktop.FileManager1 interface on the session bus, folders through the desktop's opener
// (platform/open_folder.hpp), like every other folder the application opens.
#include <memory>

#include "shell/plugins/desktop_launcher.hpp"

namespace murlowen::platform {

std::unique_ptr<shell::plugins::DesktopLauncher> make_gio_launcher();

}  // namespace murlowen::platform
