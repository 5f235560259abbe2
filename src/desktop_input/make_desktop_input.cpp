/*
 * Bundles Fn key access and XTEST typing under default options; the two lambdas put off opening a
 * typer and probing the server until each call.
 */
#include "desktop_input/make_desktop_input.hpp"

#include "desktop_input/fn_key_access.hpp"
#include "desktop_input/xtest_typer.hpp"

namespace murlowen::platform {

std::shared_ptr<const dictation_hotkey::DesktopInput> make_desktop_input() {
  auto input = std::make_shared<dictation_hotkey::DesktopInput>();
  input->keys = make_fn_key_access();
  input->open_typer = [] { return open_xtest_typer(); };
  input->can_type = [] { return typing_available(); };
  return input;
}

}  // namespace murlowen::platform
