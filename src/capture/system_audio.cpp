#include "capture/system_audio.hpp"

#include <fmt/format.h>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace murlowen::capture::system_audio {
namespace sc = screen_capture;

std::vector<float> planar_to_interleaved_stereo(const std::vector<std::vector<float>>& planes) {
  if (planes.empty()) return {};
  const auto& left = planes[0];
  const auto& right = planes.size() >= 2 ? planes[1] : planes[0];
  std::vector<float> block(left.size() * 2);
  for (std::size_t i = 0; i < left.size(); ++i) {
    block[2 * i] = left[i];
    block[2 * i + 1] = right[i];
  }
  return block;
}

double presentation_seconds(const sc::MediaTime& time) {
  if (!time.valid || time.timescale == 0) return 0.0;
  return static_cast<double>(time.value) / static_cast<double>(time.timescale);
}

namespace {

void log_dropped(std::string_view label, const std::string& reason) {
  const std::string line = fmt::format(
      "[{}] dropped an audio buffer that is not 32-bit float planes: {}\n", label, reason);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void route_audio_buffer(SharedAccumulator& accumulator, const AudioSender& encoder,
                        const std::optional<AudioSender>& transcription,
                        const BlockObserver* silence, AudioLevel* level, sc::SampleBuffer buffer,
                        std::string_view label) {
  const auto arrival = std::chrono::steady_clock::now();
  const double pts = presentation_seconds(buffer.presentation_time);
  if (!buffer.audio_buffer_list) return;
  const auto& list = *buffer.audio_buffer_list;

  std::vector<std::vector<float>> planes;
  planes.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& bytes = list[i];
    if (bytes.empty()) return log_dropped(label, fmt::format("plane {} has no data", i));
    if (bytes.size() % sizeof(float) != 0) {
      return log_dropped(label, fmt::format("plane {} holds {} bytes", i, bytes.size()));
    }
    std::vector<float> plane(bytes.size() / sizeof(float));
    std::memcpy(plane.data(), bytes.data(), bytes.size());
    planes.push_back(std::move(plane));
  }
  if (planes.empty()) return;
  // The right channel is read as long as the left; a shorter one cannot be.
  if (planes.size() >= 2 && planes[1].size() < planes[0].size()) {
    return log_dropped(label, "the second plane is shorter than the first");
  }

  std::vector<float> block = planar_to_interleaved_stereo(planes);
  const std::size_t n = block.size();
  if (silence != nullptr && *silence) (*silence)(block);
  if (level != nullptr) {
    float peak = 0.0f;
    for (float x : block) {
      if (!std::isnan(x)) peak = std::fmax(peak, std::fabs(x));
    }
    level->store(peak);
  }
  if (transcription) transcription->send(block);
  encoder.send(std::move(block));

  std::lock_guard lock(accumulator.mutex);
  auto& acc = accumulator.value;
  acc.buffers += 1;
  acc.stamps.push_back({pts, n / 2, arrival});
  if (acc.buffers % 100 == 0) {
    const std::string line = fmt::format("[{}] {} buffers received...\n", label, acc.buffers);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}

SystemAudioSink::SystemAudioSink(AudioSender encoder, std::optional<AudioSender> transcription,
                                 std::shared_ptr<SharedAccumulator> accumulator,
                                 BlockObserver silence, std::shared_ptr<AudioLevel> level)
    : encoder_(std::move(encoder)),
      transcription_(std::move(transcription)),
      accumulator_(std::move(accumulator)),
      silence_(std::move(silence)),
      level_(std::move(level)) {}

void SystemAudioSink::did_output(sc::SampleBuffer buffer, sc::OutputType type) {
  if (type != sc::OutputType::Audio) return;
  route_audio_buffer(*accumulator_, encoder_, transcription_, &silence_, level_.get(),
                     std::move(buffer), "sys");
}

MicrophoneSink::MicrophoneSink(AudioSender encoder, std::optional<AudioSender> transcription,
                               std::shared_ptr<SharedAccumulator> accumulator)
    : encoder_(std::move(encoder)),
      transcription_(std::move(transcription)),
      accumulator_(std::move(accumulator)) {}

void MicrophoneSink::did_output(sc::SampleBuffer buffer, sc::OutputType type) {
  if (type != sc::OutputType::Microphone) return;
  route_audio_buffer(*accumulator_, encoder_, transcription_, nullptr, nullptr, std::move(buffer),
                     "mic");
}

sc::StreamConfiguration SystemAudioStream::configuration() {
  sc::StreamConfiguration configuration;
  configuration.width = 2;
  configuration.height = 2;
  configuration.captures_audio = true;
  configuration.captures_microphone = false;
  configuration.sample_rate = 48000;
  configuration.channel_count = 2;
  return configuration;
}

util::Result<SystemAudioStream> SystemAudioStream::prepare(sc::Service& service) {
  auto content = service.shareable_content();
  if (!content) {
    return std::move(content).error().context(
        "Failed to query shareable content — is Screen Recording permission granted?");
  }
  if (content->displays.empty()) return util::make_error("No display found");
  return SystemAudioStream(service, sc::ContentFilter{content->displays.front()});
}

util::Result<void> SystemAudioStream::start(std::unique_ptr<SystemAudioSink> system,
                                            std::unique_ptr<MicrophoneSink> microphone) {
  auto fail = [](util::Error error) {
    return std::move(error).context("Failed to start SCStream capture");
  };
  stream_ = service_->create_stream(filter_, configuration());
  if (!stream_) return fail(util::make_error("the stream could not be created"));
  if (auto added = stream_->add_output(std::move(system), sc::OutputType::Audio); !added) {
    return fail(std::move(added).error());
  }
  if (auto added = stream_->add_output(std::move(microphone), sc::OutputType::Microphone); !added) {
    return fail(std::move(added).error());
  }
  if (auto started = stream_->start(); !started) return fail(std::move(started).error());
  return {};
}

util::Result<void> SystemAudioStream::stop() {
  if (!stream_)
    return util::make_error("the stream is not running").context("Failed to stop SCStream capture");
  if (auto stopped = stream_->stop(); !stopped) {
    return std::move(stopped).error().context("Failed to stop SCStream capture");
  }
  return {};
}

}  // namespace murlowen::capture::system_audio
