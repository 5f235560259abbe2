#pragma once
// Capture audio (48 kHz interleaved stereo float) to transcription frames (16 kHz mono s16le,
// 1,920 samples each). Output is continuous across blocks of any length.
#include <span>
#include <vector>

#include "stt/frame.hpp"

namespace murlowen::stt::resample {

class Resampler {
 public:
  Resampler();

  // Takes one block of interleaved left/right samples; returns the frames it completed.
  std::vector<Frame> push(std::span<const float> block);

  // Inspection for tests and benchmarks.
  const std::vector<float>& mono() const { return mono_; }
  const std::vector<float>& out() const { return out_; }
  double pos() const { return pos_; }

 private:
  std::vector<float> mono_;  // downmixed 48 kHz samples not yet consumed
  std::vector<float> out_;   // 16 kHz samples not yet cut into frames
  double pos_ = 0.0;         // read position in mono_, in input samples
};

// One float sample to s16: scale, clamp, truncate toward zero; not-a-number gives 0.
std::int16_t to_s16(float sample);

}  // namespace murlowen::stt::resample
