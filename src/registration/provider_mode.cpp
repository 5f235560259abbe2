/*
 * Trims, lowers ASCII letters, then compares, so " BYOK " gives Byok, while "byo-k" or no option
 * gives Hosted.
 */
#include "registration/provider_mode.hpp"

#include "util/text.hpp"
#include "util/unicode_trim.hpp"

namespace murlowen {

ProviderMode ProviderMode::from_option(std::optional<std::string_view> text) {
  if (!text) return Hosted;
  const std::string_view trimmed = util::trim_unicode(*text);
  return util::to_lower_ascii(trimmed) == "byok" ? Byok : Hosted;
}

}  // namespace murlowen
