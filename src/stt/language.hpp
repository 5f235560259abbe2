#pragma once
#include <optional>
#include <string_view>

#include "util/text.hpp"

namespace murlowen::stt {

// The language choice of one transcription session; it sets the service's language hints.
enum class SttLanguage { Auto, Korean, English };

// "ko" and "en" after trimming and lower-casing; anything else, or nothing, is automatic.
inline SttLanguage language_from_option(std::optional<std::string_view> text) {
  if (!text) return SttLanguage::Auto;
  const auto lowered = util::to_lower_ascii(util::trim(*text));
  if (lowered == "ko") return SttLanguage::Korean;
  if (lowered == "en") return SttLanguage::English;
  return SttLanguage::Auto;
}

}  // namespace murlowen::stt
