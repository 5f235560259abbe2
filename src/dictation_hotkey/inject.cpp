#include "dictation_hotkey/inject.hpp"

#include <algorithm>

#include "platform/fn_key_access.hpp"
#include "platform/xtest_typer.hpp"
#include "util/text.hpp"

namespace murlowen::dictation_hotkey::inject::imp {

util::Result<void> inject_text(std::string_view text) {
  return inject_text(text, [] { return platform::open_xtest_typer(); });
}

util::Result<void> inject_text(std::string_view text, const TyperOpener& open) {
  if (text.empty()) return {};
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

bool accessibility_trusted() {
  return platform::fn_key_watchable();
}

bool prompt_accessibility() {
  return accessibility_trusted();
}

}  // namespace murlowen::dictation_hotkey::inject::imp
