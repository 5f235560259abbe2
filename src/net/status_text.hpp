#pragma once
#include <string>

namespace murlowen::net {

// "500 Internal Server Error": the three-digit status and its standard reason phrase;
// "599 <unknown status code>" for a code without one.
std::string status_text(long status);

}  // namespace murlowen::net
