#pragma once
// The image the tray shows: the symbolic quill by name when the icon theme has it (installed
// copies), which the panel recolours to suit itself; otherwise the drawn quill with a light body
// and a dark rim, saved once in the user's cache folder (never in the temporary folder, so
// nothing is left behind however the program ends).
#include <string>

#include "util/result.hpp"

namespace murlowen::shell {

inline constexpr const char* kTrayIconName = "murlowen-tray-symbolic";

// An icon name, or the absolute path of the drawn image.
util::Result<std::string> tray_icon(const std::string& app_id);

}  // namespace murlowen::shell
