#pragma once
#include <string_view>

namespace murlowen::registration {

// The text without Unicode white space (the White_Space property) at either end. Malformed
// UTF-8 is never white space.
std::string_view trim_unicode(std::string_view text);

}  // namespace murlowen::registration
