#pragma once
// A strict reader for JSON texts that come from outside services: exactly one value with only
// white space after it, and no key twice within one object (the usual readers keep the last
// one silently, which would let an answer smuggle a second value past whoever read the first).
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen::summary::json_text {

// The value, or a message saying what was wrong and where (line and column).
util::Result<util::Json> parse_strict(std::string_view text);

// Like parse_strict, but a repeated key keeps its last value (for envelopes whose only use is
// one path into them).
util::Result<util::Json> parse(std::string_view text);

// A short description of a value's kind for error texts ("null", "string \"x\"", "a map").
std::string describe(const util::Json& value);

}  // namespace murlowen::summary::json_text
