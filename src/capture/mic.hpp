#pragma once
// The microphone through the platform's audio input, used by dictation when the sidecar cannot
// run: the default host's default input device at its default configuration, every delivery
// converted to capture audio blocks (see mic_convert.hpp) for the consumer and, when given, the
// transcription session. Destroying the returned stream stops it and drops both senders.
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "capture/mic_convert.hpp"
#include "capture/mic_input.hpp"
#include "util/result.hpp"

namespace murlowen::capture::mic {

// Opens the line of every diagnostic of the platform input; its short form names the platform
// input in the dictation microphone's joint error text.
inline constexpr const char* kTag = "[portaudio]";
inline constexpr const char* kShortTag = "portaudio";

util::Result<std::unique_ptr<InputStream>> start(AudioHost& host, AudioSender consumer,
                                                 std::optional<AudioSender> transcription,
                                                 std::shared_ptr<std::atomic<bool>> stop);

// The same on the platform's own host (PortAudio).
util::Result<std::unique_ptr<InputStream>> start(AudioSender consumer,
                                                 std::optional<AudioSender> transcription,
                                                 std::shared_ptr<std::atomic<bool>> stop);

}  // namespace murlowen::capture::mic
