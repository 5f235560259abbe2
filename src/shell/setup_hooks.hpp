#pragma once
// Background work that the setup step starts and that other subsystems own.
#include "registration/registration.hpp"

namespace murlowen::dictation_hotkey {
// Starts the push-to-talk key watcher on its own thread and returns at once.
void start_listener(AppHandle& app);
}  // namespace murlowen::dictation_hotkey
