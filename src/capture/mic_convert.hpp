#pragma once
// The platform input's delivery callback: turns each delivery of interleaved device samples into
// a capture audio block (interleaved stereo, 48 kHz, left = right). Frames are averaged to mono
// and resampled by linear interpolation; the last mono sample always waits for the next delivery,
// since interpolating past it needs its successor.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "util/channel.hpp"

namespace murlowen::capture::mic {

using AudioSender = util::Sender<std::vector<float>>;

// Signed 16-bit samples become floats divided by 32767, so -32768 lands slightly below -1.
inline float i16_to_float(std::int16_t sample) {
  return static_cast<float>(sample) / 32767.0f;
}

class InputConverter {
 public:
  InputConverter(AudioSender consumer, std::optional<AudioSender> transcription,
                 std::shared_ptr<const std::atomic<bool>> stop, std::uint16_t channels,
                 std::uint32_t sample_rate, std::string_view tag);

  void deliver(std::span<const float> samples);
  void deliver_i16(std::span<const std::int16_t> samples);

  double position() const { return position_; }
  double step() const { return step_; }
  std::size_t buffered() const { return mono_.size(); }
  std::uint64_t deliveries() const { return callbacks_; }

 private:
  AudioSender consumer_;
  std::optional<AudioSender> transcription_;
  std::vector<float> mono_;
  std::shared_ptr<const std::atomic<bool>> stop_;
  std::uint64_t callbacks_ = 0;
  std::uint16_t channels_;
  double position_ = 0.0;
  double step_;
  std::string_view tag_;
  std::vector<float> converted_;  // i16 deliveries as floats, kept between deliveries
};

}  // namespace murlowen::capture::mic
