/*
 * Builds the JSON payloads of the dictation events from the fields of their structs.
 */
#include "dictation_hotkey/dictation_events.hpp"

namespace murlowen::dictation_hotkey::dictation {

util::OrderedJson DictationState::to_json() const {
  util::OrderedJson out;
  out["state"] = state;
  return out;
}

util::OrderedJson DictationError::to_json() const {
  util::OrderedJson out;
  out["code"] = code;
  out["message"] = message;
  // The duration belongs to the text: without a text neither key is written, even when duration_ms
  // is set.
  if (!text.empty()) {
    out["text"] = text;
    out["duration_ms"] = duration_ms;
  }
  return out;
}

util::OrderedJson DictationCommitted::to_json() const {
  util::OrderedJson out;
  out["text"] = text;
  out["duration_ms"] = duration_ms;
  return out;
}

}  // namespace murlowen::dictation_hotkey::dictation
