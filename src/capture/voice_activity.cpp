/*
 * Gates each microphone block by its peak and adds the frames of the loud ones to a shared atomic
 * total.
 */
#include "capture/voice_activity.hpp"

#include "capture/peak.hpp"

namespace murlowen::capture {

std::uint32_t voiced_frames_of(std::span<const float> block) {
  if (peak_magnitude(block) < kVoicePeak) return 0;
  // Two samples make one frame: 960 floats give 480.
  return static_cast<std::uint32_t>(block.size() / 2);
}

void count_voiced_blocks(util::Receiver<std::vector<float>> blocks,
                         std::shared_ptr<std::atomic<std::uint32_t>> voiced) {
  while (auto block = blocks.recv()) {
    if (const std::uint32_t frames = voiced_frames_of(*block); frames > 0)
      voiced->fetch_add(frames);
  }
}

}  // namespace murlowen::capture
