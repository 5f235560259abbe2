#include "shell/setup_hooks.hpp"

namespace murlowen::dictation_hotkey {

// Push-to-talk dictation is not part of the Linux build yet, so there is no key to watch.
void start_listener(AppHandle& /*app*/) {}

}  // namespace murlowen::dictation_hotkey
