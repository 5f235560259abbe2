#pragma once
// Push-to-talk dictation from a press of the Fn key to its release. A press starts a microphone
// transcription session and the dictation microphone; the release takes the session out of the
// application state at once and hands it to a finishing thread, which lets the tail of the speech
// through, ends both, collects the final text, applies the speech and length limits and types
// the text into the focused application. Progress goes to the windows as "dictation_state",
// "dictation_error" and "dictation_committed".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/mic_dictation.hpp"
#include "dictation_hotkey/desktop_input.hpp"
#include "dictation_hotkey/dictation_session.hpp"
#include "dictation_hotkey/listener.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"
#include "util/thread_set.hpp"

namespace murlowen {
class AppHandle;
}

namespace murlowen::dictation_hotkey::dictation {

struct Timings {
  // After a successful start, before "listening" is announced.
  std::chrono::milliseconds listening_delay{180};
  // After the release, before the microphone is stopped.
  std::chrono::milliseconds tail{220};
  // Longest wait for final text once the transcription session has ended, and the pause between
  // empty looks.
  std::chrono::milliseconds drain_deadline{5000};
  std::chrono::milliseconds drain_poll{50};
};

// Fewer voiced frames (about 83 ms of speech at 48 kHz) and nothing is typed.
inline constexpr std::uint32_t kSpeechMinimum = 4000;
// More characters and nothing is typed.
inline constexpr std::size_t kLengthMaximum = 20000;

// What a dictation needs from its neighbours; the application binds the real ones.
struct DictationDeps {
  std::function<std::optional<std::string>(std::string_view name)> resolve_key;
  std::function<std::string(AppHandle&)> relay_ws_url;
  std::function<util::Result<capture::mic_dictation::MicOnlyCapture>(
      util::Sender<std::vector<float>> transcription)>
      start_mic;
  std::function<bool()> accessibility_trusted;
  std::function<util::Result<void>(std::string_view text)> inject_text;
  Timings timings;
};

// The credentials, the relay address, the dictation microphone and the typer of the application,
// which types through `input` (none without a desktop).
DictationDeps default_dictation_deps(std::shared_ptr<const DesktopInput> input);

// Whether the dictation slot holds a session.
bool is_active(AppHandle& app);

// The dictation machinery of one application. Destroying it ends a dictation still held in the
// slot and waits for every announcing and finishing thread, so none outlives `app`.
class Dictation {
 public:
  Dictation(AppHandle& app, DictationDeps deps);
  ~Dictation();
  Dictation(const Dictation&) = delete;
  Dictation& operator=(const Dictation&) = delete;

  // A press and a release; the key listener's command thread calls them one after the other.
  void start();
  void stop();
  void handle(imp::DictCmd command);

  // The finishing thread's body.
  void finish_session(std::unique_ptr<DictationSession> session);

 private:
  // The locked part of a start: true when a session was stored in the slot.
  bool open_session();
  void emit(const char* event, const util::OrderedJson& payload);
  void announce_listening();

  AppHandle& app_;
  DictationDeps deps_;
  util::ThreadSet threads_;  // last: joined before the rest goes
};

}  // namespace murlowen::dictation_hotkey::dictation
