#include "commands/bind_all.hpp"

namespace murlowen::dictation_hotkey {

// No command body of this subsystem is part of the build yet.
void bind_commands(commands::CommandTable& /*table*/) {}

}  // namespace murlowen::dictation_hotkey
