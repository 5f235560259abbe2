#pragma once
// One diagnostic line on standard output or standard error, written in one call so lines from
// several threads never interleave. Callers never pass a secret value.
#include <string_view>

namespace murlowen::registration {

void log_out(std::string_view line);
void log_err(std::string_view line);

}  // namespace murlowen::registration
