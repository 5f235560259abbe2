/*
 * Maps an option's text to a language choice and that choice to hints; unrecognised text becomes
 * Auto, which offers both English and Korean without being strict.
 */
#include "stt/language.hpp"

#include "util/text.hpp"

namespace murlowen::stt {

SttLanguage SttLanguage::from_option(std::optional<std::string_view> text) {
  if (!text) return Auto;
  const auto lowered = util::to_lower_ascii(util::trim(*text));
  if (lowered == "ko") return Korean;
  if (lowered == "en") return English;
  return Auto;
}

SonioxFields SttLanguage::soniox_fields() const {
  switch (value_) {
    case Korean:
      return {{"ko"}, true};
    case English:
      return {{"en"}, true};
    case Auto:
      break;
  }
  return {{"en", "ko"}, false};
}

}  // namespace murlowen::stt
