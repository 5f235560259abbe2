/*
 * Binds the dictation's dependencies to the application's own functions, as closures that look up
 * keys, settings and the desktop when called and not when bound.
 */
#include "app_handle.hpp"
#include "capture/mic_dictation.hpp"
#include "dictation_hotkey/dictation.hpp"
#include "dictation_hotkey/inject.hpp"
#include "registration/addresses.hpp"
#include "registration/key_resolution.hpp"

namespace murlowen::dictation_hotkey::dictation {

DictationDeps default_dictation_deps(std::shared_ptr<const DesktopInput> input) {
  DictationDeps deps;
  deps.resolve_key = [](std::string_view name) { return resolve_key(name); };
  deps.relay_ws_url = [](AppHandle& app) { return relay_ws_url(app.settings()); };
  deps.start_mic = [](util::Sender<std::vector<float>> transcription) {
    return capture::mic_dictation::start(std::move(transcription));
  };
  // The key that started the dictation did its part; what is left is typing.
  deps.accessibility_trusted = [input] { return inject::imp::typing_available(input.get()); };
  // Both typing closures hold a share of the input, so it lives as long as they do; without a
  // desktop they pass on null.
  deps.inject_text = [input](std::string_view text) {
    return inject::imp::inject_text(text, input.get());
  };
  return deps;
}

}  // namespace murlowen::dictation_hotkey::dictation
