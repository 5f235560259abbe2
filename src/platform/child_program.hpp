#pragma once
// Starts other programs: children this process owns and waits for (the microphone sidecar), and
// programs nobody waits for (settings applications, the desktop's opener). Every start goes
// through posix_spawn; a program is never run through a shell.
#include <sys/types.h>

#include <string>
#include <vector>

#include "util/result.hpp"

namespace murlowen::platform {

// Starts the program at the path `argv[0]` with `argv` and this process's
// environment, no signal blocked, standard output on `stdout_fd` unless it is -1. The caller owns
// the child and must wait for it. Errors: the system's text.
util::Result<pid_t> spawn_child(const std::vector<std::string>& argv, int stdout_fd = -1);

// Starts `argv[0]` (a path, or a name looked up on PATH) like spawn_child, but detached: standard
// input from /dev/null, no descriptor inherited past standard error, adopted by init so that it
// leaves no zombie and nobody waits. Only a failure to start it is an error (the system's text);
// its exit status is not looked at.
util::Result<void> start_detached(const std::vector<std::string>& argv);

}  // namespace murlowen::platform
