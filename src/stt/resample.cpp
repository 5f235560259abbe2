/*
 * Averages stereo pairs into mono_, filters at every third sample into out_, and cuts out_ into
 * little-endian frames. What a block leaves unfinished stays in these buffers for the next push,
 * so blocks must arrive in order.
 */
#include "stt/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "stt/lowpass.hpp"

namespace murlowen::stt::resample {

namespace {
constexpr std::size_t kStep = 48000 / 16000;
// Input samples an output looks back over, besides its newest one.
constexpr std::size_t kHistory = lowpass::kPaddedTaps - 1;
}  // namespace

Resampler::Resampler() : mono_(kHistory, 0.0f), pos_(static_cast<double>(kHistory)) {
  mono_.reserve(48000);
  out_.reserve(kFrameSamples * 4);
}

std::int16_t to_s16(float sample) {
  float scaled = sample * 32767.0f;
  // Tested before the clamp, which lets NaN through; converting NaN to an integer is undefined.
  if (std::isnan(scaled)) return 0;
  scaled = std::clamp(scaled, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(scaled);  // truncates toward zero
}

std::vector<Frame> Resampler::push(std::span<const float> block) {
  std::vector<Frame> frames;
  if (block.size() < 2) return frames;

  for (std::size_t k = 0; k + 1 < block.size(); k += 2) {
    mono_.push_back((block[k] + block[k + 1]) * 0.5f);
  }

  auto i = static_cast<std::size_t>(pos_);
  while (i < mono_.size()) {
    out_.push_back(lowpass::filter_at(mono_.data() + (i - kHistory)));
    i += kStep;
  }

  // Keep only the history the next output still needs, so blocks join without a seam.
  const std::size_t consumed = std::min(i - kHistory, mono_.size());
  // For a first block of 480 stereo pairs, mono_ holds 127 + 480 = 607 samples and i stops at 607,
  // so 480 are erased and i returns to 127.
  if (consumed > 0) {
    mono_.erase(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(consumed));
    i -= consumed;
  }
  pos_ = static_cast<double>(i);

  std::size_t taken = 0;
  while (out_.size() - taken >= kFrameSamples) {
    Frame frame(kFrameBytes);
    for (std::size_t s = 0; s < kFrameSamples; ++s) {
      // Made unsigned so the shift yields the plain high byte: -2 becomes 0xFFFE and is stored as
      // FE FF.
      const auto value = static_cast<std::uint16_t>(to_s16(out_[taken + s]));
      frame[2 * s] = static_cast<std::uint8_t>(value & 0xFF);
      frame[2 * s + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    frames.push_back(std::move(frame));
    taken += kFrameSamples;
  }
  if (taken > 0) out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(taken));
  return frames;
}

}  // namespace murlowen::stt::resample
