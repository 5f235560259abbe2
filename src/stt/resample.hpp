#pragma once
// Capture audio (48 kHz interleaved stereo float) to transcription frames (16 kHz mono s16le,
// 1,920 samples each). The downmixed signal is low-passed (stt/lowpass.hpp) before every third
// sample is kept, so nothing above 8 kHz folds into the speech band. The filter is causal: a frame
// is complete after every 120 ms of input, as without it, and its content lags by 1.3 ms. Output
// is continuous across blocks of any length; before the first sample the filter hears silence.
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
  // Downmixed 48 kHz samples: the filter's history, then those not yet consumed.
  std::vector<float> mono_;
  std::vector<float> out_;  // 16 kHz samples not yet cut into frames
  double pos_ = 0.0;        // index in mono_ of the newest sample of the next output
};

// One float sample to s16: scale, clamp, truncate toward zero; not-a-number gives 0.
std::int16_t to_s16(float sample);

}  // namespace murlowen::stt::resample
