#pragma once
// Shows a folder in the desktop's file browser: the one way the application opens a folder.
// It goes through the desktop's opener, xdg-open, rather than GIO's handler lookup: xdg-open
// hands the folder to the running desktop's own tool (kde-open, exo-open, gio open, …), which
// finds its file browser even where the shared MIME defaults name none, and when it cannot be
// started the error is the system's own text.
#include <filesystem>

#include "util/result.hpp"

namespace murlowen::platform {

// Starts the opener without waiting for it; only a failure to start it is an error (the
// system's text). The opener's own exit status is not looked at.
util::Result<void> open_folder(const std::filesystem::path& folder);

}  // namespace murlowen::platform
