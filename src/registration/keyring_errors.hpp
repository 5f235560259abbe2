#pragma once
// Telling the keyring standing in the way from other failures of the credential store: locked
// with its prompt dismissed, never created, or a Secret Service that does not answer. The store
// starts such a failure's text with kKeyringUnavailable.
#include <string_view>

#include "util/result.hpp"

namespace murlowen::registration {

inline constexpr std::string_view kKeyringUnavailable = "keyring unavailable";

// Whether `error` (at any depth of its chain) is the keyring standing in the way.
inline bool keyring_unavailable(const util::Error& error) {
  for (const auto& text : error.texts()) {
    if (text.starts_with(kKeyringUnavailable)) return true;
  }
  return false;
}

}  // namespace murlowen::registration
