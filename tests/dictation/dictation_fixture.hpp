#pragma once
// A dictation over real parts except the key and the typing: the loopback speech service behind
// the relay route, dictation's real microphone machinery over a scripted source (so the voiced
// frames are exact), and a typer that records what it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dictation_hotkey/dictation.hpp"
#include "fakes/fake_stt_server.hpp"
#include "fakes/scripted_mic.hpp"
#include "support/recording_app.hpp"

namespace murlowen::testing {

// A service that answers the end of the audio with `text` as one final piece, then finishes.
FakeSttHandler final_text_handler(std::string text);

// What the typer was given, in order; a test may hold the typer until it lets go.
class RecordingTyper {
 public:
  util::Result<void> type(std::string_view text);
  std::vector<std::string> texts() const;
  // The next calls wait in the typer until release() (or the destructor).
  void hold();
  void release();
  // Waits until `count` calls have entered the typer.
  bool wait_for_calls(std::size_t count) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> texts_;
  bool held_ = false;
};

class DictationFixture : public ::testing::Test {
 protected:
  DictationFixture();
  ~DictationFixture() override;

  // Deps over the fixture's keys, blocks, typer and trust; change them before make().
  dictation_hotkey::dictation::DictationDeps deps();
  dictation_hotkey::dictation::Dictation& make();
  // Ends the dictation machinery: every finishing thread has run when it returns.
  void finish();

  std::vector<std::string> event_names(const std::string& prefix = "dictation_") const;
  std::vector<std::string> states() const;

  FakeSttServer stt_;
  std::map<std::string, std::string> keys_ = {{"MURLOWEN_RELAY_TOKEN", "test-token"},
                                              {"SONIOX_API_KEY", "user-key"}};
  std::vector<std::vector<float>> blocks_ = {stereo_block(8000, 0.5f)};
  bool trusted_ = true;
  dictation_hotkey::dictation::Timings timings_;
  std::function<util::Result<capture::mic_dictation::MicOnlyCapture>(
      util::Sender<std::vector<float>>)>
      start_mic_;
  RecordingTyper typer_;
  std::unique_ptr<RecordingApp> app_;
  std::unique_ptr<dictation_hotkey::dictation::Dictation> dictation_;
};

inline FakeSttHandler final_text_handler(std::string text) {
  return [text](FakeSttConnection& conn) {
    conn.accept();
    if (!conn.read_config()) return;
    for (;;) {
      const auto m = conn.read();
      if (m.kind == FakeSttConnection::Message::Kind::Text && m.data.empty()) break;
      if (m.kind == FakeSttConnection::Message::Kind::Closed ||
          m.kind == FakeSttConnection::Message::Kind::Ended) {
        return;
      }
    }
    if (!text.empty()) {
      conn.send_tokens(
          util::Json::array({{{"text", text}, {"is_final", true}, {"confidence", 0.9}}}));
    }
    conn.send_tokens(util::Json::array(), true);
    conn.read_until_end();
  };
}

inline util::Result<void> RecordingTyper::type(std::string_view text) {
  std::unique_lock lock(mutex_);
  texts_.emplace_back(text);
  changed_.notify_all();
  changed_.wait(lock, [&] { return !held_; });
  return {};
}

inline std::vector<std::string> RecordingTyper::texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

inline void RecordingTyper::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

inline void RecordingTyper::release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  changed_.notify_all();
}

inline bool RecordingTyper::wait_for_calls(std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return texts_.size() >= count; });
}

inline DictationFixture::DictationFixture() {
  config::Settings settings;
  settings.stt_realtime_url = stt_.url();
  app_ = std::make_unique<RecordingApp>(settings);
}

inline DictationFixture::~DictationFixture() {
  typer_.release();
  dictation_.reset();
}

inline dictation_hotkey::dictation::DictationDeps DictationFixture::deps() {
  dictation_hotkey::dictation::DictationDeps deps;
  deps.resolve_key = [keys = keys_](std::string_view name) -> std::optional<std::string> {
    const auto it = keys.find(std::string(name));
    if (it == keys.end()) return std::nullopt;
    return it->second;
  };
  deps.relay_ws_url = [url = stt_.url("/v1/stt/realtime")](AppHandle&) { return url; };
  deps.start_mic =
      start_mic_ ? start_mic_ : [blocks = blocks_](util::Sender<std::vector<float>> tx) {
        return capture::mic_dictation::start(std::move(tx), scripted_mic_sources(blocks));
      };
  deps.accessibility_trusted = [trusted = trusted_] { return trusted; };
  deps.inject_text = [this](std::string_view text) { return typer_.type(text); };
  deps.timings = timings_;
  return deps;
}

inline dictation_hotkey::dictation::Dictation& DictationFixture::make() {
  dictation_ = std::make_unique<dictation_hotkey::dictation::Dictation>(*app_, deps());
  return *dictation_;
}

inline void DictationFixture::finish() {
  dictation_.reset();
}

inline std::vector<std::string> DictationFixture::event_names(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& e : app_->events()) {
    if (e.name.starts_with(prefix)) out.push_back(e.name);
  }
  return out;
}

inline std::vector<std::string> DictationFixture::states() const {
  std::vector<std::string> out;
  for (const auto& e : app_->events_named("dictation_state")) {
    out.push_back(e.payload["state"].get<std::string>());
  }
  return out;
}

}  // namespace murlowen::testing
