#pragma once
// Typing text into the application that has the keyboard focus, and the permission it needs.
#include <cstddef>
#include <string_view>

#include "dictation_hotkey/key_typer.hpp"
#include "util/result.hpp"

namespace murlowen::dictation_hotkey::inject::imp {

inline constexpr std::size_t kChunkChars = 20;

// Types `text` (UTF-8) into the focused window, in chunks of at most 20 characters, in order.
// An empty text succeeds at once.
util::Result<void> inject_text(std::string_view text);

// As above, through the typer that `open` makes (opened only when there is something to type).
util::Result<void> inject_text(std::string_view text, const TyperOpener& open);

// Whether the Fn key can be watched and text typed (on Linux: the watcher can see the keyboard).
bool accessibility_trusted();

// As accessibility_trusted(); Linux has no permission dialog to show.
bool prompt_accessibility();

}  // namespace murlowen::dictation_hotkey::inject::imp
