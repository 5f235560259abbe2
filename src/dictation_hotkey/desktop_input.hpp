#pragma once
// The desktop's keyboard as dictation reaches it: the Fn key to watch and a typer into the focused
// window. The platform makes it (desktop_input/make_desktop_input.hpp) and the application hands it
// in through AppState; the back end never opens the keyboard itself.
#include <functional>
#include <memory>

#include "dictation_hotkey/fn_key_watcher.hpp"
#include "dictation_hotkey/key_typer.hpp"

namespace murlowen::dictation_hotkey {

struct DesktopInput {
  std::shared_ptr<imp::FnKeyAccess> keys;
  inject::imp::TyperOpener open_typer;
  // Whether text can be typed at all, whatever key there is.
  std::function<bool()> can_type;
};

}  // namespace murlowen::dictation_hotkey
