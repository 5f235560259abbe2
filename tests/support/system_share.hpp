#pragma once
// The machine's data folders as a desktop program sees them, less any copy of Murlowen installed
// on the machine (its desktop entry, icons and metainfo): a test sees the files it puts in front
// itself, or none, whatever the machine has installed.
#include <string>

namespace murlowen::testing {

// An XDG_DATA_DIRS value: mirrors of /usr/local/share and /usr/share without Murlowen's files,
// made once per test program.
const std::string& system_data_dirs();

}  // namespace murlowen::testing
