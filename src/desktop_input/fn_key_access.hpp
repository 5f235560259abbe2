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

// "Trusted" means a key can start a dictation and its text can be typed: the X server types with
// XTEST, and either it has XInput 2 and a keycode bound to XF86Fn, or an input device that
// reports KEY_FN is readable. A watcher takes whichever of the two is there, and the devices
// plugged in while it runs.
std::shared_ptr<dictation_hotkey::imp::FnKeyAccess> make_fn_key_access(
    FnKeyAccessOptions options = {});

struct FnKeyReadiness {
  bool ready = false;
  std::string why_not;  // for the log, when not ready
};
FnKeyReadiness fn_key_readiness(const FnKeyAccessOptions& options = {});

// Whether the X server can type into the focused window (XTEST), whatever key there is.
bool typing_available(const FnKeyAccessOptions& options = {});

}  // namespace murlowen::platform
