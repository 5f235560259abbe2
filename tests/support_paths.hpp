#pragma once
#include <filesystem>

namespace murlowen::testing {

// Where the build put the programs (murlowen, murlowen-mic, murlowen-driver, test programs).
std::filesystem::path bin_dir();
// The checkout's top folder (fixtures live under tests/).
std::filesystem::path source_dir();

}  // namespace murlowen::testing
