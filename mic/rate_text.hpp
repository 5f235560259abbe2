#pragma once
#include <string>

namespace murlowen::mic {

// A sample rate as the shortest decimal text that reads back to the same value, always with a
// fraction part: 48000 -> "48000.0", 44100.5 -> "44100.5".
std::string rate_text(double rate);

}  // namespace murlowen::mic
