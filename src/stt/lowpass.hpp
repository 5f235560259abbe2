#pragma once
// The anti-alias filter in front of the 48 kHz to 16 kHz decimation: a linear-phase low-pass FIR
// (Kaiser-windowed sinc) that passes speech up to about 6 kHz and stops everything from 8 kHz,
// the new Nyquist frequency, on, so nothing between 8 and 24 kHz folds into the speech band.
#include <array>
#include <cstddef>

namespace murlowen::stt::lowpass {

// 127 symmetric taps; the group delay is 63 input samples (21 output samples, 1.3 ms). The table
// holds one more, a leading zero, so the dot product runs over whole blocks of eight.
inline constexpr std::size_t kTaps = 127;
inline constexpr std::size_t kPaddedTaps = 128;
inline constexpr std::size_t kDelaySamples = (kTaps - 1) / 2;

// The padded table, designed once; its taps sum to 1 (unity gain at 0 Hz).
const std::array<float, kPaddedTaps>& taps();

// One filtered sample: the padded taps against the kPaddedTaps inputs that end at the newest.
float filter_at(const float* window);

}  // namespace murlowen::stt::lowpass
