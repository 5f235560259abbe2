/*
 * Turns device deliveries into 48 kHz stereo blocks for the consumer and, when present, the
 * transcription sender. deliver_i16 converts to floats and runs deliver, which appends downmixed
 * frames to a mono buffer, reads it at fractional positions and drops what it has passed. Leftover
 * samples and the position carry over between calls without a lock, so deliveries must come one at
 * a time.
 */
#include "capture/mic_convert.hpp"

#include <fmt/format.h>

#include <cmath>

#include "capture/peak.hpp"
#include "util/log.hpp"

namespace murlowen::capture::mic {

namespace {

constexpr double kOutputRate = 48000.0;

}  // namespace

// The tag is kept as a view, so its text must outlive the converter. Zero channels count as one,
// which keeps the division into frames defined.
InputConverter::InputConverter(AudioSender consumer, std::optional<AudioSender> transcription,
                               std::shared_ptr<const std::atomic<bool>> stop,
                               std::uint16_t channels, std::uint32_t sample_rate,
                               std::string_view tag)
    : consumer_(std::move(consumer)),
      transcription_(std::move(transcription)),
      stop_(std::move(stop)),
      channels_(channels == 0 ? 1 : channels),
      step_(static_cast<double>(sample_rate) / kOutputRate),
      tag_(tag) {
  // One second at the device rate: the buffer keeps this room across deliveries.
  mono_.reserve(sample_rate);
}

void InputConverter::deliver_i16(std::span<const std::int16_t> samples) {
  if (stop_->load()) return;
  converted_.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) converted_[i] = i16_to_float(samples[i]);
  deliver(converted_);
}

void InputConverter::deliver(std::span<const float> samples) {
  if (stop_->load()) return;
  ++callbacks_;
  if (callbacks_ <= 3 || callbacks_ % 100 == 0) {
    util::log_out(fmt::format("{} callback #{} len={} peak={:.4f}", tag_, callbacks_,
                              samples.size(), peak_magnitude(samples)));
  }

  // Downmix whole frames; a trailing partial frame is ignored.
  const std::size_t frames = samples.size() / channels_;
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels_; ++c) sum += samples[f * channels_ + c];
    mono_.push_back(sum / static_cast<float>(channels_));
  }

  // Linear interpolation at the output rate, up to the last buffered sample.
  std::vector<float> stereo;
  if (mono_.size() > 1) stereo.reserve(2 * static_cast<std::size_t>(mono_.size() / step_ + 2.0));
  auto index = [&] {
    return position_ < 0.0 ? std::size_t{0} : static_cast<std::size_t>(std::floor(position_));
  };
  std::size_t i = index();
  while (i + 1 < mono_.size()) {
    const auto f = static_cast<float>(position_ - static_cast<double>(i));
    const float sample = mono_[i] + (mono_[i + 1] - mono_[i]) * f;
    stereo.push_back(sample);  // left
    stereo.push_back(sample);  // right
    position_ += step_;
    i = index();
  }
  // When the step is above 1 the position can run past the buffer. At 192 kHz (step 4), six
  // samples give frames at 0 and 4 and leave the position at 8; all six are dropped, and the
  // remaining 2 makes the next delivery skip two samples.
  const std::size_t consumed = std::min(i, mono_.size());
  mono_.erase(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(consumed));
  position_ -= static_cast<double>(consumed);
  if (stereo.empty()) return;
  // The copy has to be sent first, because the next line moves the block away.
  if (transcription_) transcription_->send(stereo);
  consumer_.send(std::move(stereo));
}

}  // namespace murlowen::capture::mic
