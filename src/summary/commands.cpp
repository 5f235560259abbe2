#include "commands/bind_all.hpp"

namespace murlowen::summary {

// No command body of this subsystem is part of the build yet.
void bind_commands(commands::CommandTable& /*table*/) {}

}  // namespace murlowen::summary
