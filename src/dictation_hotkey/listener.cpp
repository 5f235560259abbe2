#include "dictation_hotkey/listener.hpp"

namespace murlowen::dictation_hotkey::imp {

struct FnListener::Impl {};

FnListener::FnListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FnListener::~FnListener() = default;

// Placeholder until the key watcher is built: no key is watched.
std::unique_ptr<FnListener> start_fn_listener(AppHandle& /*app*/, CommandHandler /*handler*/) {
  return std::make_unique<FnListener>(std::make_unique<FnListener::Impl>());
}

}  // namespace murlowen::dictation_hotkey::imp
