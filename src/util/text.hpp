#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace murlowen::util {

// The first `max_chars` Unicode scalar values of a UTF-8 text. Never cuts inside a UTF-8
// sequence; a malformed byte counts as one character and is replaced by U+FFFD.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// Number of Unicode scalar values (malformed bytes count one each).
std::size_t char_count(std::string_view text);

// The text with every malformed UTF-8 sequence replaced by U+FFFD, so it can go into JSON.
std::string to_valid_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The Unicode scalar values of a UTF-8 text; a malformed byte becomes U+FFFD.
std::u32string to_code_points(std::string_view text);

// ASCII whitespace trimmed from both ends.
std::string_view trim(std::string_view text);

std::string to_lower_ascii(std::string_view text);

}  // namespace murlowen::util
