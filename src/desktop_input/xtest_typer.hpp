#pragma once
// Types text into the focused X11 window with XTEST: each character's keysym is bound to a spare
// keycode on every shift level, and that key is pressed and released. So any character arrives
// exactly (Korean, emoji, capitals the layout lacks), whatever Shift does; Caps Lock is switched
// off while typing. Spare keycodes and the lock are put back when the typer is destroyed.
#include <chrono>
#include <memory>
#include <string>

#include "dictation_hotkey/key_typer.hpp"
#include "util/result.hpp"

namespace murlowen::platform {

struct XTestTyperOptions {
  std::string display;  // $DISPLAY when empty
  // Time after each character for the focused window to take it in; a spare keycode is bound to
  // a new character only long after it was last typed.
  std::chrono::microseconds settle{1000};
};

util::Result<std::unique_ptr<dictation_hotkey::inject::imp::KeyTyper>> open_xtest_typer(
    XTestTyperOptions options = {});

}  // namespace murlowen::platform
