#pragma once
#include "commands/command_table.hpp"

namespace murlowen::capture {

// The recording permission commands and the three settings-page commands.
void bind_permission_commands(commands::CommandTable& table);

}  // namespace murlowen::capture
