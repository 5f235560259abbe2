#pragma once
// What typing into the focused window needs of the platform.
#include <functional>
#include <memory>
#include <string_view>

#include "util/result.hpp"

namespace murlowen::dictation_hotkey::inject::imp {

// A typing session into the window that has the keyboard focus. Destroying it puts back
// whatever it changed for the typing (keymap, lock state).
class KeyTyper {
 public:
  virtual ~KeyTyper() = default;
  // Types `chars` (Unicode scalar values) in order, exactly, whatever modifiers are held.
  virtual util::Result<void> type(std::u32string_view chars) = 0;
};

using TyperOpener = std::function<util::Result<std::unique_ptr<KeyTyper>>()>;

}  // namespace murlowen::dictation_hotkey::inject::imp
