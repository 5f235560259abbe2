#pragma once
// Trimming by the Unicode White_Space property: transcripts and model answers carry no-break
// and ideographic spaces that an ASCII trim would leave in place.
#include <string_view>

namespace murlowen::summary {

std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

}  // namespace murlowen::summary
