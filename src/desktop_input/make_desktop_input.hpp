#pragma once
// This machine's keyboard for dictation: the Fn key through the X server of $DISPLAY (XInput 2)
// or the input devices, and typing through XTEST. The application makes it once at start and
// hands it to the back end in AppState.
#include <memory>

#include "dictation_hotkey/desktop_input.hpp"

namespace murlowen::platform {

std::shared_ptr<const dictation_hotkey::DesktopInput> make_desktop_input();

}  // namespace murlowen::platform
