#pragma once
// The X keysym that types one Unicode character.
#include <cstdint>
#include <optional>

namespace murlowen::platform {

// Latin-1 characters are their own keysyms; every other character has a Unicode keysym
// (0x1000000 + code point). A line break types Return and a tab types Tab; other control
// characters (and a carriage return, which comes before a line break) are not typed at all.
std::optional<std::uint32_t> keysym_for(char32_t ch);

}  // namespace murlowen::platform
