#pragma once
// Push-to-talk as the setup step starts it: the dictation machinery and the Fn-key listener that
// drives it. Destroying it stops the listener first (its threads are joined), then ends a
// dictation still held and waits for the ones finishing.
#include <memory>

#include "dictation_hotkey/dictation.hpp"
#include "dictation_hotkey/listener.hpp"

namespace murlowen::dictation_hotkey {

class PushToTalk {
 public:
  PushToTalk(std::unique_ptr<dictation::Dictation> dictation,
             std::unique_ptr<imp::FnListener> listener);
  ~PushToTalk();
  PushToTalk(const PushToTalk&) = delete;
  PushToTalk& operator=(const PushToTalk&) = delete;

 private:
  std::unique_ptr<dictation::Dictation> dictation_;
  std::unique_ptr<imp::FnListener> listener_;
};

// Starts the listener with the dictation as its command handler and returns at once. `app` must
// outlive the result.
std::unique_ptr<PushToTalk> start_push_to_talk(AppHandle& app);
std::unique_ptr<PushToTalk> start_push_to_talk(AppHandle& app, dictation::DictationDeps deps);

}  // namespace murlowen::dictation_hotkey
