/*
 * Copies one process variable into an owned string; a variable set to nothing gives an empty
 * string, not an absent value.
 */
#include "registration/environment.hpp"

#include <cstdlib>

#include "util/text.hpp"

namespace murlowen::registration {

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  // getenv needs a terminated string, which a string_view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace murlowen::registration
