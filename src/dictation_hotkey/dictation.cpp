/*
 * Runs each dictation through a single slot in the application state that holds the current
 * session. A press fills the slot and a release empties it; both do so under the slot's lock, so
 * at most one session is being recorded. The slow work runs on threads of threads_: one announces
 * "listening" after a delay, another ends the released session, gathers its text and either types
 * it or drops it. A new press can therefore start while an earlier dictation is still finishing.
 */
#include "dictation_hotkey/dictation.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "config.hpp"
#include "dictation_hotkey/dictation_events.hpp"
#include "registration/key_names.hpp"
#include "stt/route.hpp"
#include "stt/session.hpp"
#include "stt/soniox/protocol.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/unicode_trim.hpp"

namespace murlowen::dictation_hotkey::dictation {

namespace {

// The route and the key handed to the transcription session.
struct Chosen {
  std::string key;
  stt::SttRoute route;
};

// A stored relay token always wins, whatever the user chose for meetings; a missing one is not
// fetched here.
std::optional<Chosen> choose_route(AppHandle& app, const DictationDeps& deps,
                                   stt::SttLanguage language) {
  if (auto token = deps.resolve_key(kRelayTokenKey)) {
    // The token travels in the route; the key is only a fixed word here.
    return Chosen{"relay", stt::SttRoute{deps.relay_ws_url(app), "Bearer " + *token, language}};
  }
  if (auto key = deps.resolve_key(kSttKey)) {
    return Chosen{std::move(*key),
                  stt::SttRoute{app.settings().stt_realtime_url, std::nullopt, language}};
  }
  return std::nullopt;
}

std::uint64_t whole_millis(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A negative count would turn into a huge number when cast to unsigned.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

bool is_active(AppHandle& app) {
  auto slot = app.state().dictation_session.lock();
  return *slot != nullptr;
}

Dictation::Dictation(AppHandle& app, DictationDeps deps) : app_(app), deps_(std::move(deps)) {}

// A session still in the slot is dropped without typing its text, while finishing threads already
// running complete their work. The lock is released before the join because an announcing thread
// needs it to get to its end.
Dictation::~Dictation() {
  std::unique_ptr<DictationSession> held;
  {
    auto slot = app_.state().dictation_session.lock();
    held = std::move(*slot);
  }
  held.reset();
  threads_.join_all();
}

void Dictation::emit(const char* event, const util::OrderedJson& payload) {
  // Events only inform the windows, so a failure to send one must not break off the dictation
  // around it.
  try {
    app_.emit(event, payload);
  } catch (...) {
  }
}

void Dictation::handle(imp::DictCmd command) {
  try {
    if (command == imp::DictCmd::Down) {
      start();
    } else {
      stop();
    }
  } catch (const std::system_error&) {
    util::log_err("failed to spawn thread");
  }
}

void Dictation::start() {
  // By now open_session has released the slot, which announce_listening locks itself. Should the
  // thread fail to start, the session stays in the slot and the release still ends it.
  if (open_session()) threads_.spawn([this] { announce_listening(); });
}

bool Dictation::open_session() {
  // The slot stays locked for the whole start, on every path; the language is read inside it.
  auto slot = app_.state().dictation_session.lock();
  // A second press during a dictation leaves the running session alone.
  if (*slot) return false;
  const stt::SttLanguage language = *app_.state().dictation_language.lock();

  auto chosen = choose_route(app_, deps_, language);
  if (!chosen) {
    util::log_err("[dictation] no STT key/token configured — cannot start");
    emit(kErrorEvent, DictationError{kNoSttKey, kNoSttKeyMessage, "", 0}.to_json());
    return false;
  }

  auto [finals_tx, finals_rx] = util::channel<std::string>();
  // Transcription starts before the microphone, which needs the sender returned here to deliver
  // its audio.
  auto [audio, stt_session] = stt::start(std::move(chosen->key), std::move(chosen->route), app_,
                                         stt::soniox::SttSource::Mic, std::move(finals_tx));
  auto mic = deps_.start_mic(std::move(audio));
  if (!mic) {
    const std::string text = mic.error().chain();
    util::log_err(fmt::format("[dictation] mic capture failed: {}", text));
    // The transcription session is already running at this point and has to be ended before giving
    // up.
    stt::join_stt(std::move(stt_session));
    emit(kErrorEvent, DictationError{kMicFailed, text, "", 0}.to_json());
    return false;
  }

  auto session = std::make_unique<DictationSession>();
  // Kept apart from the capture because finish_session reads the count after the capture is
  // destroyed.
  session->voiced_frames = mic->voiced_frames();
  session->mic_capture.emplace(std::move(*mic));
  session->stt_session = std::move(stt_session);
  session->finals = std::move(finals_rx);
  session->started = std::chrono::steady_clock::now();
  *slot = std::move(session);
  return true;
}

void Dictation::announce_listening() {
  // With the default 180 ms, a press released after 100 ms finds the slot empty here and shows no
  // "listening".
  std::this_thread::sleep_for(deps_.timings.listening_delay);
  // Any dictation counts: a press released in time has none of its own left to announce. The
  // slot stays locked while announcing, so a release cannot slip its "idle" in before this
  // "listening" and leave the overlay up.
  auto slot = app_.state().dictation_session.lock();
  if (*slot != nullptr) emit(kStateEvent, DictationState{"listening"}.to_json());
}

void Dictation::stop() {
  std::unique_ptr<DictationSession> session;
  {
    auto slot = app_.state().dictation_session.lock();
    // Taking the session out under the lock gives it a single owner; a second release finds null
    // and does nothing.
    session = std::move(*slot);
  }
  if (!session) return;
  emit(kStateEvent, DictationState{"idle"}.to_json());
  threads_.spawn([this, session = std::move(session)]() mutable {
    // An exception that left the thread's function would end the whole process.
    try {
      finish_session(std::move(session));
    } catch (const std::exception& e) {
      util::log_err(fmt::format("[dictation] finishing failed: {}", e.what()));
    }
  });
}

void Dictation::finish_session(std::unique_ptr<DictationSession> session) {
  // The tail is not counted in the length.
  const std::uint64_t duration_ms =
      whole_millis(std::chrono::steady_clock::now() - session->started);
  std::this_thread::sleep_for(deps_.timings.tail);
  // The microphone goes first, so that no new audio is captured while the transcription is being
  // ended.
  session->mic_capture.reset();
  stt::join_stt(std::move(session->stt_session));

  // The time starts after the join, so a slow end of the session does not use up the wait for
  // text.
  const auto deadline = std::chrono::steady_clock::now() + deps_.timings.drain_deadline;
  for (;;) {
    if (auto piece = session->finals.try_recv()) {
      session->collected_text += *piece;  // pieces carry their own spacing
      // Pieces already waiting are taken without a pause; the deadline is looked at only when none
      // is there.
      continue;
    }
    if (session->finals.is_finished()) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(deps_.timings.drain_poll);
  }

  const std::string text(util::trim_unicode(session->collected_text));
  const std::size_t chars = util::char_count(text);
  const std::uint32_t voiced = session->voiced_frames->load();
  util::log_out(
      fmt::format("[dictation] stopped — {} chars to inject, {} voiced frames", chars, voiced));

  // Nothing was said, so no error and no "committed" follow; the windows already had "idle" at the
  // release.
  if (text.empty()) return;
  // Speech recognition can invent words from silence, so text alone does not prove speech. 3999
  // voiced frames drop it, 4000 let it through.
  if (voiced < kSpeechMinimum) {
    util::log_err(fmt::format(
        "[dictation] no speech detected ({} < {} voiced frames); skipping injection of {} "
        "hallucinated chars: {}",
        voiced, kSpeechMinimum, chars, stt::soniox::quote_text(text)));
    return;
  }
  // The limit itself still passes: 20000 characters are typed, 20001 are not.
  if (chars > kLengthMaximum) {
    util::log_err(fmt::format("[dictation] transcript too long ({} chars > {}); skipping injection",
                              chars, kLengthMaximum));
    return;
  }
  if (!deps_.accessibility_trusted()) {
    util::log_err("[dictation] keyboard not reachable — cannot inject");
    emit(kErrorEvent, DictationError{kNotTrusted, kNotTrustedMessage, "", 0}.to_json());
    return;
  }
  if (auto typed = deps_.inject_text(text); !typed) {
    const std::string error = typed.error().message();
    util::log_err(fmt::format("[dictation] inject failed: {}", error));
    // Unlike the other errors, this one carries the text and the length, so the windows still
    // receive what could not be typed.
    emit(kErrorEvent, DictationError{kInjectFailed, error, text, duration_ms}.to_json());
    return;
  }
  emit(kCommittedEvent, DictationCommitted{text, duration_ms}.to_json());
}

}  // namespace murlowen::dictation_hotkey::dictation
