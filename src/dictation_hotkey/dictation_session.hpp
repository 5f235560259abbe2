#pragma once
// A running dictation, as held in the application state's dictation slot while the key is down
// and owned by its finishing thread after the release.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/mic_dictation.hpp"
#include "stt/session.hpp"
#include "util/channel.hpp"

namespace murlowen::dictation_hotkey::dictation {

struct DictationSession {
  // Dropping the microphone closes the transcription session's audio input.
  std::optional<capture::mic_dictation::MicOnlyCapture> mic_capture;
  stt::SttSession stt_session;
  // The transcription session's final text pieces, in order.
  util::Receiver<std::string> finals;
  std::string collected_text;
  // When the microphone had come up.
  std::chrono::steady_clock::time_point started;
  // Shared with the microphone: stereo frames of blocks loud enough to be speech.
  std::shared_ptr<std::atomic<std::uint32_t>> voiced_frames;

  // A session dropped unfinished (the application ending with the key down) stops its
  // microphone before its transcription session is stopped and joined.
  ~DictationSession() { mic_capture.reset(); }
};

}  // namespace murlowen::dictation_hotkey::dictation
