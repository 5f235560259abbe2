#pragma once
// Typing text into the application that has the keyboard focus, and the permission it needs.
#include <cstddef>
#include <string_view>

#include "dictation_hotkey/desktop_input.hpp"
#include "dictation_hotkey/key_typer.hpp"
#include "util/result.hpp"

namespace murlowen::dictation_hotkey::inject::imp {

inline constexpr std::size_t kChunkChars = 20;

// Types `text` (UTF-8) into the focused window through the typer that `open` makes (opened only
// when there is something to type), in chunks of at most 20 characters, in order. An empty text
// succeeds at once.
util::Result<void> inject_text(std::string_view text, const TyperOpener& open);

// As above, through the desktop's typer; refused without a desktop.
util::Result<void> inject_text(std::string_view text, const DesktopInput* input);

// Whether a key can start a dictation and its text be typed (on Linux: a key bound to XF86Fn or
// a readable keyboard with Fn, and XTEST); false without a desktop. Linux has no permission
// dialog, so a prompt asks the same.
bool accessibility_trusted(const DesktopInput* input);

// Whether text can be typed into the focused window at all; false without a desktop.
bool typing_available(const DesktopInput* input);

}  // namespace murlowen::dictation_hotkey::inject::imp
