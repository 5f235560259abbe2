#pragma once
// A running dictation, as held in the application state's dictation slot.
namespace murlowen::dictation_hotkey::dictation {

struct DictationSession {
  virtual ~DictationSession() = default;
};

}  // namespace murlowen::dictation_hotkey::dictation
