#pragma once
#include "commands/command_table.hpp"

namespace murlowen::commands {

// A table with every command body of this build bound.
CommandTable make_command_table();

// log_frontend: the page's own line in the debug log, written as received (line breaks kept); a
// text over 4 KiB is cut there and followed by its full length.
void log_frontend(std::string_view msg);

}  // namespace murlowen::commands

// Each subsystem binds its own command bodies.
namespace murlowen::registration {
void bind_commands(commands::CommandTable& table);
}
namespace murlowen::capture {
void bind_commands(commands::CommandTable& table);
}
namespace murlowen::summary {
void bind_commands(commands::CommandTable& table);
}
namespace murlowen::dictation_hotkey {
void bind_commands(commands::CommandTable& table);
}
