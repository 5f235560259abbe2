#pragma once
// What a dictation tells the windows: "dictation_state" (the overlay shows and hides by it),
// "dictation_error" and "dictation_committed", each payload with its keys in declared order.
#include <cstdint>
#include <string>

#include "util/json.hpp"

namespace murlowen::dictation_hotkey::dictation {

inline constexpr const char* kStateEvent = "dictation_state";
inline constexpr const char* kErrorEvent = "dictation_error";
inline constexpr const char* kCommittedEvent = "dictation_committed";

struct DictationState {
  std::string state;  // "listening" or "idle"
  util::OrderedJson to_json() const;
};

struct DictationError {
  std::string code;
  std::string message;
  // A text that could not be typed travels along, so that the page keeps it in the dictation
  // list instead of losing it; absent from the payload when empty.
  std::string text;
  std::uint64_t duration_ms = 0;
  util::OrderedJson to_json() const;
};

struct DictationCommitted {
  std::string text;
  std::uint64_t duration_ms = 0;
  util::OrderedJson to_json() const;
};

inline constexpr const char* kNoSttKey = "no_stt_key";
inline constexpr const char* kNoSttKeyMessage =
    "No STT key configured. Add a Murlowen token or Soniox key in Settings → Keys.";
inline constexpr const char* kMicFailed = "mic_failed";
inline constexpr const char* kNotTrusted = "accessibility_not_trusted";
inline constexpr const char* kNotTrustedMessage =
    "Give Murlowen keyboard access (X11 with XTEST, or the input group) to inject dictated text.";
inline constexpr const char* kInjectFailed = "inject_failed";

}  // namespace murlowen::dictation_hotkey::dictation
