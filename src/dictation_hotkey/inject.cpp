#include "dictation_hotkey/inject.hpp"

namespace murlowen::dictation_hotkey::inject::imp {

// Placeholders until the typer is built.
util::Result<void> inject_text(std::string_view text) {
  if (text.empty()) return {};
  return util::Error("typing is not available");
}

bool accessibility_trusted() {
  return false;
}

bool prompt_accessibility() {
  return accessibility_trusted();
}

}  // namespace murlowen::dictation_hotkey::inject::imp
