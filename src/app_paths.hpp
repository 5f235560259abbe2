#pragma once
#include <filesystem>

#include "util/result.hpp"

namespace murlowen {

// The per-user application data folder, as the desktop defines it: $XDG_DATA_HOME (or
// ~/.local/share) followed by the application identifier. Not created here.
util::Result<std::filesystem::path> resolve_app_data_dir();

}  // namespace murlowen
