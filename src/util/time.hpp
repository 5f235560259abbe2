#pragma once
#include <chrono>
#include <cstdint>

namespace murlowen::util {

// Milliseconds since the Unix epoch; 0 when the clock reads earlier than the epoch.
inline std::uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Whole seconds since the Unix epoch; 0 before the epoch.
inline std::uint64_t now_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace murlowen::util
