#pragma once
// What one log line copies of a text that came from outside (a service message, the page's own
// line): the start of it and its full length, so that no sender can fill the disk through the
// debug log.
#include <cstddef>
#include <string>
#include <string_view>

namespace murlowen::util {

inline constexpr std::size_t kLogExcerptBytes = 4096;

// The text itself when it holds at most `keep` bytes; otherwise its first `keep` bytes (never
// cutting a UTF-8 sequence) followed by "… (<n> bytes)" with the full length.
std::string log_excerpt(std::string_view text, std::size_t keep = kLogExcerptBytes);

}  // namespace murlowen::util
