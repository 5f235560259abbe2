#pragma once
// Every window's icon: the application's icon from the icon theme when it is installed, else the
// same artwork drawn at the usual sizes.
#include <string>

namespace murlowen::shell {

// Sets GTK's default icon for windows created from now on.
void use_application_icon(const std::string& app_id);

}  // namespace murlowen::shell
