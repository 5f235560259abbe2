#pragma once
// Dictation's microphone: one handle behind which a microphone thread owns the source, the
// sidecar stream when it starts, else the platform audio input. Every block goes to the
// dictation's transcription session and to a voice-activity thread that counts voiced frames.
// Destroying the handle stops the source (the microphone is released when that returns) and
// joins every thread it started.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "capture/audio_level.hpp"
#include "capture/mic_avengine.hpp"
#include "capture/mic_input.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace murlowen::capture::mic_dictation {

using AudioSender = util::Sender<std::vector<float>>;

// The two sources, tried in this order. Each takes the block consumer, the transcription sender
// and the stop flag; the sidecar also the system-audio level of its echo gate.
struct MicSources {
  std::function<util::Result<mic_avengine::MicEngineStream>(AudioSender, std::optional<AudioSender>,
                                                            std::shared_ptr<const AudioLevel>,
                                                            std::shared_ptr<std::atomic<bool>>)>
      sidecar;
  std::function<util::Result<std::unique_ptr<mic::InputStream>>(
      AudioSender, std::optional<AudioSender>, std::shared_ptr<std::atomic<bool>>)>
      platform;
};

// The sidecar found where the program looks for it, then PortAudio's default input device.
MicSources default_sources();
// The same with the sidecar looked for by `search` (tests remove it this way).
MicSources default_sources(mic_avengine::SidecarSearch search);

class MicOnlyCapture {
 public:
  MicOnlyCapture(std::shared_ptr<std::atomic<bool>> stop,
                 std::shared_ptr<std::atomic<std::uint32_t>> voiced_frames, std::thread thread);
  MicOnlyCapture(MicOnlyCapture&&) noexcept = default;
  MicOnlyCapture& operator=(MicOnlyCapture&& other) noexcept;
  MicOnlyCapture(const MicOnlyCapture&) = delete;
  MicOnlyCapture& operator=(const MicOnlyCapture&) = delete;
  ~MicOnlyCapture();

  // Stereo frames of blocks whose peak reached 0.02, so far.
  const std::shared_ptr<std::atomic<std::uint32_t>>& voiced_frames() const {
    return voiced_frames_;
  }

 private:
  void stop_and_join();
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<std::uint32_t>> voiced_frames_;
  std::optional<std::thread> thread_;
};

// Starts the microphone thread and waits for it to report; the error names both sources' causes
// when neither starts.
util::Result<MicOnlyCapture> start(AudioSender transcription, const MicSources& sources);
util::Result<MicOnlyCapture> start(AudioSender transcription);

}  // namespace murlowen::capture::mic_dictation
