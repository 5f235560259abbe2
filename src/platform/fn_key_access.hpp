#pragma once
// How the dictation listener reaches the Fn key on Linux.
#include <filesystem>
#include <memory>
#include <string>

#include "dictation_hotkey/fn_key_watcher.hpp"

namespace murlowen::platform {

struct FnKeyAccessOptions {
  std::string display;  // $DISPLAY when empty
  std::filesystem::path input_dir = "/dev/input";
};

// "Trusted" means the key can be watched: the X server answers with XInput 2 and XTEST, or an
// input device that reports KEY_FN is readable. A watcher takes whichever of the two is there.
std::shared_ptr<dictation_hotkey::imp::FnKeyAccess> make_fn_key_access(
    FnKeyAccessOptions options = {});

bool fn_key_watchable(const FnKeyAccessOptions& options = {});

}  // namespace murlowen::platform
