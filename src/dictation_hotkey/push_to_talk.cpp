/*
 * Joins the key listener to the dictation it drives and owns both. Commands run on the listener's
 * command thread straight into Dictation::handle, so the dictation is built before the listener
 * starts.
 */
#include "dictation_hotkey/push_to_talk.hpp"

#include "app_state.hpp"

namespace murlowen::dictation_hotkey {

PushToTalk::PushToTalk(std::unique_ptr<dictation::Dictation> dictation,
                       std::unique_ptr<imp::FnListener> listener)
    : dictation_(std::move(dictation)), listener_(std::move(listener)) {}

PushToTalk::~PushToTalk() {
  // The listener's command thread calls into the dictation: it goes first.
  listener_.reset();
  dictation_.reset();
}

std::unique_ptr<PushToTalk> start_push_to_talk(AppHandle& app) {
  return start_push_to_talk(app, dictation::default_dictation_deps(app.state().desktop_input));
}

std::unique_ptr<PushToTalk> start_push_to_talk(AppHandle& app, dictation::DictationDeps deps) {
  auto machinery = std::make_unique<dictation::Dictation>(app, std::move(deps));
  // The handler keeps a bare pointer. Moving the unique_ptr into PushToTalk leaves the Dictation
  // at its address, so the pointer stays good.
  auto listener = imp::start_fn_listener(
      app, [dictation = machinery.get()](imp::DictCmd command) { dictation->handle(command); });
  return std::make_unique<PushToTalk>(std::move(machinery), std::move(listener));
}

}  // namespace murlowen::dictation_hotkey
