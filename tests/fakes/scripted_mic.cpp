/*
 * Builds microphone sources whose platform input either plays a script or fails with a given
 * error. Both start from the default sources, given a sidecar path under a directory that should
 * not exist, and replace the platform function. The scripted one sends its blocks during the call
 * that opens the input, on the caller's thread, so they are already sent when the stream is
 * returned.
 */
#include "fakes/scripted_mic.hpp"

namespace murlowen::testing {

namespace {

using capture::mic_dictation::AudioSender;

// Owns the senders and does nothing else; play() has nothing to start.
class HeldStream final : public capture::mic::InputStream {
 public:
  HeldStream(AudioSender consumer, std::optional<AudioSender> transcription)
      : consumer_(std::move(consumer)), transcription_(std::move(transcription)) {}
  util::Result<void> play() override { return {}; }

 private:
  AudioSender consumer_;
  std::optional<AudioSender> transcription_;
};

}  // namespace

capture::mic_avengine::SidecarSearch missing_sidecar() {
  return {"/nonexistent-murlowen-test/bin/murlowen", std::nullopt};
}

capture::mic_dictation::MicSources scripted_mic_sources(std::vector<std::vector<float>> blocks) {
  auto sources = capture::mic_dictation::default_sources(missing_sidecar());
  // The closure keeps the blocks unchanged, so opening the input again sends the whole script
  // again.
  sources.platform = [blocks = std::move(blocks)](AudioSender consumer,
                                                  std::optional<AudioSender> transcription,
                                                  std::shared_ptr<std::atomic<bool>>)
      -> util::Result<std::unique_ptr<capture::mic::InputStream>> {
    for (const auto& block : blocks) {
      if (transcription) transcription->send(block);
      consumer.send(block);
    }
    return std::unique_ptr<capture::mic::InputStream>(
        std::make_unique<HeldStream>(std::move(consumer), std::move(transcription)));
  };
  return sources;
}

capture::mic_dictation::MicSources failing_mic_sources(std::string error) {
  auto sources = capture::mic_dictation::default_sources(missing_sidecar());
  sources.platform = [error = std::move(error)](AudioSender, std::optional<AudioSender>,
                                                std::shared_ptr<std::atomic<bool>>)
      -> util::Result<std::unique_ptr<capture::mic::InputStream>> {
    return util::make_error(error);
  };
  return sources;
}

std::vector<float> stereo_block(std::size_t frames, float peak) {
  std::vector<float> block(frames * 2, 0.0f);
  // Half the size equals `frames`: 4 frames give 8 samples with the peak at index 4 and zeros
  // elsewhere. Zero frames give an empty block without a peak.
  if (!block.empty()) block[block.size() / 2] = peak;
  return block;
}

}  // namespace murlowen::testing
