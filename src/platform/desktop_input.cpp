/*
 * Bundles Fn key watching with two typing callbacks; opening the typer and asking whether typing
 * is possible run at each call, not here.
 */
#include "platform/desktop_input.hpp"

#include "platform/fn_key_access.hpp"
#include "platform/xtest_typer.hpp"

namespace murlowen::platform {

std::shared_ptr<const dictation_hotkey::DesktopInput> make_desktop_input() {
  auto input = std::make_shared<dictation_hotkey::DesktopInput>();
  input->keys = make_fn_key_access();
  input->open_typer = [] { return open_xtest_typer(); };
  input->can_type = [] { return typing_available(); };
  return input;
}

}  // namespace murlowen::platform
