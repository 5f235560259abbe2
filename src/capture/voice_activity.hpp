#pragma once
// Dictation's speech test: counts the stereo frames of microphone blocks loud enough to be
// speech, so a dictation can tell a silent press from one where something was said.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "util/channel.hpp"

namespace murlowen::capture {

// A block counts when its peak magnitude reaches this.
inline constexpr float kVoicePeak = 0.02f;

// The stereo frames a block adds: half its length when its peak reaches kVoicePeak, else 0.
// Values that are not numbers are ignored.
std::uint32_t voiced_frames_of(std::span<const float> block);

// The voice-activity thread's body: adds every block's voiced frames to `voiced` until the
// channel closes.
void count_voiced_blocks(util::Receiver<std::vector<float>> blocks,
                         std::shared_ptr<std::atomic<std::uint32_t>> voiced);

}  // namespace murlowen::capture
