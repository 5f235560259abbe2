#include "stt/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace murlowen::stt::resample {

namespace {
constexpr double kStep = 48000.0 / 16000.0;

std::size_t index_of(double pos) {
  // Saturating: a position at or below zero reads the first sample.
  return pos > 0.0 ? static_cast<std::size_t>(pos) : 0;
}
}  // namespace

Resampler::Resampler() {
  mono_.reserve(48000);
  out_.reserve(kFrameSamples * 4);
}

std::int16_t to_s16(float sample) {
  float scaled = sample * 32767.0f;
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

  std::size_t i = index_of(pos_);
  while (i + 1 < mono_.size()) {
    const float a = mono_[i];
    const float b = mono_[i + 1];
    const auto f = static_cast<float>(pos_ - static_cast<double>(i));
    out_.push_back((b - a) * f + a);
    pos_ += kStep;
    i = index_of(pos_);
  }

  // Keep only what the next interpolation still needs, so blocks join without a seam.
  const std::size_t consumed = std::min(i, mono_.size());
  if (consumed > 0) {
    mono_.erase(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(consumed));
    pos_ -= static_cast<double>(consumed);
  }

  std::size_t taken = 0;
  while (out_.size() - taken >= kFrameSamples) {
    Frame frame(kFrameBytes);
    for (std::size_t s = 0; s < kFrameSamples; ++s) {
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
