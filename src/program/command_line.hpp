#pragma once
// The questions a command line may ask without starting anything: `--help` and `--version` are
// answered on standard output, with no display, debug log or window.
#include <optional>
#include <string>

namespace murlowen {

// The text that answers the command line, or none when the program is to start.
std::optional<std::string> command_line_answer(int argc, char** argv);

}  // namespace murlowen
