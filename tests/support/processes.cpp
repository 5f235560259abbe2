/*
 * Reads the text files under /proc afresh on each call and keeps nothing in between. The two
 * readers of a stat line first skip to the last closing parenthesis, because the command name
 * before it may itself hold spaces and parentheses that would shift the later fields. A process
 * that is gone by then makes the read fail, which counts as no match or as zero.
 */
#include "support/processes.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace murlowen::testing {

std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // In "12 (a) b) S 7" the name is "a) b", and close + 2 lands on the state "S".
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // The kernel keeps at most 15 characters of a program's name here, so a longer `name` matches
    // nothing.
    if (ppid == parent && state != 'Z' && line.substr(open + 1, close - open - 1) == name) {
      found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
  }
  return found;
}

double cpu_seconds(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return 0.0;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0.0;
  // Fields from the state (3) on; user time is field 14, system time field 15, in clock ticks.
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  // At 100 ticks a second, 150 user and 50 system ticks give 2.0.
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::uint64_t bytes_written(pid_t pid) {
  std::ifstream io(fmt::format("/proc/{}/io", pid));
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

}  // namespace murlowen::testing
