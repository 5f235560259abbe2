#pragma once
// The language choice of one transcription session and the service hints it sets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace murlowen::stt {

// Language hints for the service's configuration; strict exactly when there is one hint.
struct SonioxFields {
  std::vector<std::string> hints;
  bool strict = false;
};

class SttLanguage {
 public:
  enum Value : std::uint8_t { Auto = 0, Korean = 1, English = 2 };

  constexpr SttLanguage() = default;
  constexpr SttLanguage(Value value) : value_(value) {}  // NOLINT: the enum stands for the type
  constexpr operator Value() const { return value_; }    // NOLINT: allows switch and ==

  // "ko" and "en" after trimming and lower-casing; anything else, or nothing, is automatic.
  static SttLanguage from_option(std::optional<std::string_view> text);

  SonioxFields soniox_fields() const;

 private:
  Value value_ = Auto;
};

// Same as SttLanguage::from_option.
inline SttLanguage language_from_option(std::optional<std::string_view> text) {
  return SttLanguage::from_option(text);
}

}  // namespace murlowen::stt
