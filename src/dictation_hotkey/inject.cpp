/*
 * Types a text through a typer, chunk by chunk, and answers whether the desktop allows it. The
 * first chunk that fails ends the typing with its error, and nothing here takes back the chunks
 * before it.
 */
#include "dictation_hotkey/inject.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace murlowen::dictation_hotkey::inject::imp {

util::Result<void> inject_text(std::string_view text, const TyperOpener& open) {
  if (text.empty()) return {};
  // Chunks count code points, not bytes, so no multi-byte character is split: 45 of them go out as
  // 20, 20 and 5.
  const std::u32string chars = util::to_code_points(text);
  auto typer = open();
  if (!typer) return std::move(typer).error();
  const std::u32string_view all(chars);
  for (std::size_t pos = 0; pos < all.size(); pos += kChunkChars) {
    auto typed = (*typer)->type(all.substr(pos, std::min(kChunkChars, all.size() - pos)));
    if (!typed) return typed;
  }
  return {};
}

util::Result<void> inject_text(std::string_view text, const DesktopInput* input) {
  if (input == nullptr) return util::make_error("accessibility_not_trusted");
  return inject_text(text, input->open_typer);
}

bool accessibility_trusted(const DesktopInput* input) {
  return input != nullptr && input->keys->trusted();
}

bool typing_available(const DesktopInput* input) {
  return input != nullptr && input->can_type && input->can_type();
}

}  // namespace murlowen::dictation_hotkey::inject::imp
