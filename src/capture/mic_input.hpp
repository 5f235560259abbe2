#pragma once
// What the dictation microphone needs from the platform's audio input when the sidecar cannot
// run: the default host's default input device, its default configuration, and an input stream
// that hands every delivery of interleaved samples to a callback on the platform's delivery
// thread. The Linux host is platform::make_portaudio_host().
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "util/result.hpp"

namespace murlowen::capture::mic {

enum class SampleFormat : std::uint8_t { F32, I16, Other };

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  std::string format_name;  // "f32", "i16", or the platform's name for another format
};

// Exactly one of the two data callbacks is called, the one of the stream's format.
struct StreamCallbacks {
  std::function<void(std::span<const float>)> on_f32;
  std::function<void(std::span<const std::int16_t>)> on_i16;
  // A stream error; no further audio arrives after it.
  std::function<void(const std::string&)> on_error;
};

// A built input stream. Destroying it stops the delivery: no callback runs once it is gone.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual util::Result<void> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual util::Result<std::string> name() const = 0;
  virtual util::Result<InputConfig> default_input_config() const = 0;
  // A stream with the configuration's channels and rate at the device's default buffer size.
  virtual util::Result<std::unique_ptr<InputStream>> build_input_stream(
      const InputConfig& config, StreamCallbacks callbacks) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Null when the host has no default input device.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

}  // namespace murlowen::capture::mic
