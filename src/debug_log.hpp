#pragma once
#include <filesystem>
#include <optional>

namespace murlowen {

// Takes standard output and standard error into $HOME/Library/Logs/Murlowen/debug.log (created
// when missing, always appended), writes the run header and the log-path line, and installs the
// crash hook. Every failure is silent: the run then keeps the inherited streams and no hook.
// Returns the log file's path when the log was opened.
std::optional<std::filesystem::path> init_file_logging();

// Installs the crash hook: uncaught exceptions and fatal signals on any thread write one record
// "\n[PANIC] {}\n[BACKTRACE]\n{}\n\n" on standard error, and nothing else reports the crash.
void install_crash_hook();

// Writes a crash record for a failure that is handled by ending the process (a setup failure),
// then ends it with `exit_code`.
[[noreturn]] void fatal_exit(const char* description, int exit_code);

}  // namespace murlowen
