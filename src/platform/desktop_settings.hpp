#pragma once
// Opens the desktop's own settings on the page that matters for recording: Linux has no
// per-application microphone or screen-recording permission, so the microphone and the system
// audio both lead to the sound settings (input and output), accessibility to the desktop's
// accessibility settings. The settings program is found on PATH, per desktop first, and started
// detached; nothing waits for it.
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace murlowen::platform::desktop_settings {

enum class Pane { Microphone, SystemAudio, Accessibility };

// The commands to try, in order, for `desktop` (XDG_CURRENT_DESKTOP: names separated by ':').
std::vector<std::vector<std::string>> commands_for(Pane pane, std::string_view desktop);

// Starts the first command whose program is on `path` (PATH syntax). Errors: no such program
// ("no settings application found (tried …)") or the start failure.
util::Result<void> open(Pane pane, std::string_view desktop, std::string_view path);

// open() with this session's desktop and PATH.
util::Result<void> open(Pane pane);

}  // namespace murlowen::platform::desktop_settings
