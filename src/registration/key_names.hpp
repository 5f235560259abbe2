#pragma once
// The key names shared by the secrets store, the environment, the fallback key files and the key
// commands. Exact and case-sensitive.
#include <array>
#include <string_view>

namespace murlowen {

inline constexpr std::string_view kRelayTokenKey = "MURLOWEN_RELAY_TOKEN";
inline constexpr std::string_view kSttKey = "SONIOX_API_KEY";
inline constexpr std::string_view kLlmKey = "UPSTAGE_API_KEY";
inline constexpr std::string_view kMachineIdKey = "MURLOWEN_MACHINE_ID";

// The names the key commands accept; the machine identifier is not among them.
inline constexpr std::array<std::string_view, 3> kUserKeyNames = {kRelayTokenKey, kSttKey, kLlmKey};

inline bool is_user_key_name(std::string_view name) {
  for (const auto known : kUserKeyNames) {
    if (known == name) return true;
  }
  return false;
}

}  // namespace murlowen
