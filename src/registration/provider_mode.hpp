#pragma once
// How a capture and a finalisation reach the outside services: through the maker's relay
// (Hosted, the default) or with the user's own keys (Byok).
#include <optional>
#include <string_view>

namespace murlowen {

class ProviderMode {
 public:
  enum Value { Hosted, Byok };

  constexpr ProviderMode(Value value = Hosted) : value_(value) {}  // NOLINT: implicit on purpose
  constexpr operator Value() const { return value_; }              // NOLINT

  // "byok" in any letter case, surrounded by any white space, is Byok; anything else Hosted.
  static ProviderMode from_option(std::optional<std::string_view> text);

 private:
  Value value_;
};

}  // namespace murlowen
