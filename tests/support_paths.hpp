#pragma once
#include <filesystem>

namespace murlowen::testing {

// Where the build put the programs (murlowen, murlowen-mic, murlowen-driver, test programs).
std::filesystem::path bin_dir();
// The checkout's top folder (fixtures live under tests/).
std::filesystem::path source_dir();
// Where the program keeps its debug log for a home whose environment has no XDG_STATE_HOME.
std::filesystem::path debug_log_in(const std::filesystem::path& home);

}  // namespace murlowen::testing
