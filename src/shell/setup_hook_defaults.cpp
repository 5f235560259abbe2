// Weak stand-ins. In a static library a weak definition can win over a strong one that sits in
// an object nothing else pulls in, so delete each stand-in here once its owner defines it.
#include "shell/setup_hooks.hpp"

namespace murlowen::registration {
__attribute__((weak)) void start_registration_task(AppHandle& /*app*/) {}
}  // namespace murlowen::registration

namespace murlowen::dictation_hotkey {
__attribute__((weak)) void start_listener(AppHandle& /*app*/) {}
}  // namespace murlowen::dictation_hotkey
