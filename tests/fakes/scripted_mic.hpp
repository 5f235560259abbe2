#pragma once
// Dictation's microphone over a scripted source: the sidecar is looked for where none exists,
// and the platform input is a stand-in that hands the given blocks to the consumer and the
// transcription at once, then holds its senders until it is destroyed, as a live stream does.
#include <filesystem>
#include <string>
#include <vector>

#include "capture/mic_dictation.hpp"

namespace murlowen::testing {

// A sidecar search that finds nothing.
capture::mic_avengine::SidecarSearch missing_sidecar();

capture::mic_dictation::MicSources scripted_mic_sources(std::vector<std::vector<float>> blocks);

// Platform input that fails with `error`.
capture::mic_dictation::MicSources failing_mic_sources(std::string error);

// A stereo block of `frames` frames whose peak is `peak`.
std::vector<float> stereo_block(std::size_t frames, float peak);

}  // namespace murlowen::testing
