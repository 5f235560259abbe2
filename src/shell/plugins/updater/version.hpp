#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, optional -pre.release and +build) and their precedence:
// an update is offered only when its version is strictly newer than the running one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murlowen::shell::plugins::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // empty for a release
  std::string text;                      // the version as written, without a leading "v"
};

// A leading "v" is accepted; anything else that is not a semantic version gives nothing.
std::optional<Version> parse_version(std::string_view text);

// -1, 0 or 1 by precedence; build metadata does not count.
int compare(const Version& a, const Version& b);

}  // namespace murlowen::shell::plugins::updater
