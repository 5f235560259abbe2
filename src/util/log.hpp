#pragma once
// Whole diagnostic lines on standard output or standard error: the newline is added here and the
// line goes out in one write, flushed, so lines from different threads never interleave and none
// waits in a buffer when the process dies. Callers never pass a secret value.
#include <string_view>

namespace murlowen::util {

void log_out(std::string_view line);
void log_err(std::string_view line);

}  // namespace murlowen::util
