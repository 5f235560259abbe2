#include "app_handle.hpp"
#include "app_state.hpp"
#include "commands/bind_all.hpp"
#include "dictation_hotkey/dictation.hpp"
#include "dictation_hotkey/inject.hpp"
#include "stt/language.hpp"

namespace murlowen::dictation_hotkey {

using commands::Call;
using commands::Outcome;

void bind_commands(commands::CommandTable& table) {
  table.set_body("dictation_status", [](const Call& call) -> Outcome {
    return util::OrderedJson(dictation::is_active(call.app));
  });
  // Takes effect at the next press; a running dictation keeps the language it started with.
  table.set_body("set_dictation_language", [](const Call& call) -> Outcome {
    const auto language = stt::SttLanguage::from_option(call.args.text("lang"));
    *call.app.state().dictation_language.lock() = language;
    return util::OrderedJson(nullptr);
  });
  table.set_body("inject_text", [](const Call& call) -> Outcome {
    const DesktopInput* input = call.app.state().desktop_input.get();
    if (!inject::imp::typing_available(input)) {
      return util::make_error("accessibility_not_trusted");
    }
    if (auto typed = inject::imp::inject_text(call.args.text("text"), input); !typed) {
      return std::move(typed).error();
    }
    return util::OrderedJson(nullptr);
  });
  // With or without "prompt": Linux has no permission dialog to show.
  table.set_body("accessibility_status", [](const Call& call) -> Outcome {
    return util::OrderedJson(
        inject::imp::accessibility_trusted(call.app.state().desktop_input.get()));
  });
}

}  // namespace murlowen::dictation_hotkey
