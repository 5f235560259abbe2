#pragma once
// Background work that the setup step starts and that other subsystems own. Each has a weak
// do-nothing definition here, so the program builds and runs before its owner is part of it;
// the owner's strong definition replaces it at link time.
namespace murlowen {
class AppHandle;
}

namespace murlowen::registration {
// Starts the early-access registration on the async run time and returns at once.
void start_registration_task(AppHandle& app);
}  // namespace murlowen::registration

namespace murlowen::dictation_hotkey {
// Starts the push-to-talk key watcher on its own thread and returns at once.
void start_listener(AppHandle& app);
}  // namespace murlowen::dictation_hotkey
