#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "util/unique_fd.hpp"

namespace murlowen {

// The size at which the debug log is set aside as debug.log.1 (replacing an older one) and a new
// one begins, so the log never takes more than about twice this on the recordings' disk.
inline constexpr std::uint64_t kDebugLogMaxBytes = 10 * 1024 * 1024;

// The debug log's folder: `murlowen` in the state folder ($XDG_STATE_HOME when it is an absolute
// path, else ~/.local/state); none without either.
std::optional<std::filesystem::path> debug_log_dir(const char* state_home, const char* home);

// Takes standard output and standard error into debug.log in `debug_log_dir` (folders created
// 0700 and the file 0600, since it holds transcripts; appended to, or set aside first when it
// has reached `max_bytes`), writes the run header and the log-path line, and installs the crash
// hook. Every failure is silent: the run then keeps the inherited streams and no hook.
// Returns the log file's path when the log was opened.
std::optional<std::filesystem::path> init_file_logging(std::uint64_t max_bytes = kDebugLogMaxBytes);

// Sets the log at `path` aside as `<path>.1` and points standard output and standard error at a
// new, empty log there. False when the new log could not be opened (the streams then stay on the
// old file, now named `<path>.1`).
bool rotate_debug_log(const std::filesystem::path& path);

// Installs the crash hook: uncaught exceptions and fatal signals on any thread write one record
// "\n[PANIC] {}\n[BACKTRACE]\n{}\n\n" on standard error, and nothing else reports the crash.
void install_crash_hook();

// A copy of the standard error the program was started with (a terminal, the session's journal),
// to be taken before `init_file_logging` moves the streams into the log: a start that fails says
// why there too. Invalid when it cannot be copied.
util::UniqueFd keep_start_stderr();

// Writes a crash record for a failure that is handled by ending the process (a setup failure),
// then ends it with `exit_code`. With `start_stderr` valid, the description also goes there as
// the one line "murlowen: <description>", since the record itself is only in the log.
[[noreturn]] void fatal_exit(const char* description, int exit_code, int start_stderr = -1);

}  // namespace murlowen
