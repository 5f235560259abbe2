#pragma once
// Shows a folder in the desktop's file browser through the desktop's launcher (xdg-open).
#include <filesystem>

#include "util/result.hpp"

namespace murlowen::platform {

// Starts the launcher without waiting for it; only a failure to start it is an error (the
// system's text). The launcher's own exit status is not looked at.
util::Result<void> open_folder(const std::filesystem::path& folder);

}  // namespace murlowen::platform
