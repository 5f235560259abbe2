/*
 * Records finished transcript pieces as they pass: an stt_final event with an object payload goes
 * to the file, then the in-memory list, then the wrapped application, under one lock; other events
 * pass on without it.
 */
#include "capture/finals_keeper.hpp"

#include "util/time.hpp"

namespace murlowen::capture {

namespace {

// A missing or non-string member reads as empty, so the final is kept all the same.
std::string text_member(const util::OrderedJson& payload, const char* key) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void FinalsKeeper::emit(const std::string& event, const util::OrderedJson& payload) {
  if (event != "stt_final" || !payload.is_object()) return app_.emit(event, payload);
  std::lock_guard lock(mutex_);
  KeptFinal final{text_member(payload, "source"), text_member(payload, "text"), std::nullopt,
                  util::now_millis()};
  if (const auto language = payload.find("language");
      language != payload.end() && language->is_string()) {
    final.language = language->get<std::string>();
  }
  file_.append(final);
  kept_.push_back(std::move(final));
  // The mutex is still held here, so nothing this call runs on the same thread may call kept() or
  // emit another final.
  app_.emit(event, payload);
}

std::vector<KeptFinal> FinalsKeeper::kept() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

}  // namespace murlowen::capture
