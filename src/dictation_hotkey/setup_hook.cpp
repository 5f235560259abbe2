#include "shell/setup_hooks.hpp"

namespace murlowen::dictation_hotkey {

// Push-to-talk dictation is not wired into the setup step yet, so there is no key to watch.
void start_listener(AppHandle& /*app*/) {}

}  // namespace murlowen::dictation_hotkey
