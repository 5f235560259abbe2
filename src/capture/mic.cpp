/*
 * Turns the host's default input device into a running stream that feeds the consumer and the
 * optional transcription sender. The start queries the device's configuration, wraps both senders
 * in one shared converter, gives it to the callback that matches the sample format, then builds
 * and plays the stream. A failing step returns an error that names it, and the returned stream
 * owns the device as well.
 */
#include "capture/mic.hpp"

#include <fmt/format.h>

#include "util/log.hpp"

namespace murlowen::capture::mic {

namespace {

// The stream owns its device (and through it the host's library) for as long as it runs; the
// stream, declared last, goes first.
class DeviceStream final : public InputStream {
 public:
  DeviceStream(std::unique_ptr<InputDevice> device, std::unique_ptr<InputStream> stream)
      : device_(std::move(device)), stream_(std::move(stream)) {}
  util::Result<void> play() override { return stream_->play(); }

 private:
  std::unique_ptr<InputDevice> device_;
  std::unique_ptr<InputStream> stream_;
};

}  // namespace

util::Result<std::unique_ptr<InputStream>> start(AudioHost& host, AudioSender consumer,
                                                 std::optional<AudioSender> transcription,
                                                 std::shared_ptr<std::atomic<bool>> stop) {
  auto device = host.default_input_device();
  if (!device) return util::make_error("No default input device — is a microphone connected?");
  // The name serves only the log, so failing to read it doesn't stop the start.
  auto name = device->name();
  const std::string device_name = name ? *name : "<unknown>";
  auto config = device->default_input_config();
  if (!config) return std::move(config).error().context("Failed to query default input config");
  util::log_out(fmt::format("{} device={} rate={}Hz ch={} fmt={}", kTag, device_name,
                            config->sample_rate, config->channels, config->format_name));

  auto converter = std::make_shared<InputConverter>(std::move(consumer), std::move(transcription),
                                                    std::move(stop), config->channels,
                                                    config->sample_rate, kTag);
  StreamCallbacks callbacks;
  // An error reported while the stream runs is only logged here; this callback neither ends the
  // stream nor sets the stop flag.
  callbacks.on_error = [](const std::string& error) {
    util::log_err(fmt::format("{} stream error: {}", kTag, error));
  };
  // Chosen together with the callback, so that a failed build names the sample format it was tried
  // with.
  const char* failure = nullptr;
  switch (config->format) {
    case SampleFormat::F32:
      callbacks.on_f32 = [converter](std::span<const float> s) { converter->deliver(s); };
      failure = "Failed to build f32 input stream";
      break;
    case SampleFormat::I16:
      callbacks.on_i16 = [converter](std::span<const std::int16_t> s) {
        converter->deliver_i16(s);
      };
      failure = "Failed to build i16 input stream";
      break;
    case SampleFormat::Other:
      return util::make_error(
          fmt::format("Unsupported mic sample format: {}", config->format_name));
  }
  converter.reset();  // the callbacks hold the only share now

  auto stream = device->build_input_stream(*config, std::move(callbacks));
  if (!stream) return std::move(stream).error().context(failure);
  // Device and stream are joined before play, so a failed play tears them down in the same order
  // as a normal end: the stream first, then the device it runs on.
  auto running = std::make_unique<DeviceStream>(std::move(device), std::move(*stream));
  if (auto played = running->play(); !played) {
    return std::move(played).error().context("Failed to start mic stream");
  }
  util::log_out(fmt::format("{} stream playing — samples streaming", kTag));
  return std::unique_ptr<InputStream>(std::move(running));
}

}  // namespace murlowen::capture::mic
