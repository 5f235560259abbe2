#pragma once
// What /proc says about other processes: their children by name, the CPU time they used and
// what they wrote.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace murlowen::testing {

// Direct children of `parent` running `name` (zombies left out).
std::vector<pid_t> children_named(pid_t parent, const std::string& name);

// User + system seconds the process has used so far; 0 when it is gone.
double cpu_seconds(pid_t pid);

// Bytes the process has passed to write calls so far (pipes included); 0 when it is gone.
std::uint64_t bytes_written(pid_t pid);

}  // namespace murlowen::testing
