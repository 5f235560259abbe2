#pragma once
// What every part of one transcription session shares: its identity, route, stop flag and ring.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app_handle.hpp"
#include "stt/ring.hpp"
#include "stt/route.hpp"
#include "stt/soniox/source.hpp"
#include "util/channel.hpp"

namespace murlowen::stt {

struct SessionParams {
  std::string key;
  SttRoute route;
  AppHandle* app = nullptr;
  soniox::SttSource source = soniox::SttSource::Sys;
  // Dictation only: every final text also goes here.
  std::optional<util::Sender<std::string>> finals;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<ring::SharedRing> ring;
  SttOptions options;
};

// Emits an event; a failed emission is not the session's concern.
inline void emit_event(AppHandle& app, const std::string& name, const util::OrderedJson& payload) {
  try {
    app.emit(name, payload);
  } catch (...) {
  }
}

}  // namespace murlowen::stt
