/*
 * Turns each sample buffer into one interleaved stereo block and hands it to the silence observer,
 * the level, transcription and the encoder, in that order. Buffers enter through
 * SystemAudioSink::did_output on the source's delivery thread, and route_audio_buffer checks the
 * planes before interleave reads them. The accumulator is shared with the capture, so it is
 * changed under its mutex. SystemAudioStream is used in the order prepare, start, stop, release.
 */
#include "capture/system_audio.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "util/log.hpp"

namespace murlowen::capture::system_audio {
namespace sc = system_audio_source;

double presentation_seconds(const sc::MediaTime& time) {
  if (!time.valid || time.timescale == 0) return 0.0;
  // Both sides become double before dividing, which keeps the fraction: 72000 / 48000 gives 1.5,
  // not 1.
  return static_cast<double>(time.value) / static_cast<double>(time.timescale);
}

namespace {

void log_dropped(std::string_view label, const std::string& reason) {
  util::log_err(fmt::format("[{}] dropped an audio buffer that is not 32-bit float planes: {}",
                            label, reason));
}

// Why the planes cannot be read as 32-bit floats, or nothing when they can.
std::optional<std::string> unreadable(const sc::AudioBufferList& planes) {
  for (std::size_t i = 0; i < planes.size(); ++i) {
    if (planes[i].empty()) return fmt::format("plane {} has no data", i);
    if (planes[i].size() % sizeof(float) != 0) {
      return fmt::format("plane {} holds {} bytes", i, planes[i].size());
    }
  }
  // The right channel is read as long as the left; a shorter one cannot be.
  if (planes.size() >= 2 && planes[1].size() < planes[0].size()) {
    return "the second plane is shorter than the first";
  }
  return std::nullopt;
}

// Left and right (left again for one plane) read in place into one interleaved block.
std::vector<float> interleave(const sc::Plane& left, const sc::Plane& right) {
  const std::size_t frames = left.size() / sizeof(float);
  std::vector<float> block(frames * 2);
  // True when both planes view the same two-channel samples, the right one starting one float
  // after the left. Then 480 frames are copied at once as 960 floats; other layouts, mono
  // included, go through the loop, where Plane applies the stride.
  const bool stereo_in_place =
      left.stride() == 2 && right.stride() == 2 && right.data() == left.data() + sizeof(float);
  if (stereo_in_place) {
    // Already the block's layout: the source's own interleaved stereo samples.
    std::memcpy(block.data(), left.data(), block.size() * sizeof(float));
    return block;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    block[2 * i] = left[i];
    block[2 * i + 1] = right[i];
  }
  return block;
}

// Covers both channels and does not clip: {0.2, -0.7, NaN} gives 0.7, and an empty block gives 0.
float peak_of(std::span<const float> block) {
  float peak = 0.0f;
  for (float x : block) {
    if (!std::isnan(x)) peak = std::fmax(peak, std::fabs(x));
  }
  return peak;
}

}  // namespace

void route_audio_buffer(SharedAccumulator& accumulator, const AudioSender& encoder,
                        const std::optional<AudioSender>& transcription,
                        const BlockObserver* silence, AudioLevel* level, sc::SampleBuffer buffer,
                        std::string_view label) {
  // Read before any work, so the stamp does not include the time spent interleaving, observing and
  // sending.
  const auto arrival = std::chrono::steady_clock::now();
  const double pts = presentation_seconds(buffer.presentation_time);
  if (!buffer.audio_buffer_list) return;
  const auto& planes = *buffer.audio_buffer_list;
  if (auto reason = unreadable(planes)) return log_dropped(label, *reason);
  if (planes.empty()) return;

  std::vector<float> block = interleave(planes[0], planes.size() >= 2 ? planes[1] : planes[0]);
  // Taken now because the block is given away below. It counts samples of both channels, so 960 is
  // stamped as 480 frames.
  const std::size_t n = block.size();
  if (silence != nullptr && *silence) (*silence)(block);
  if (level != nullptr) level->store(peak_of(block));
  if (transcription) transcription->send(block);
  // Must stay the last use of the block: the observer, the level and the transcription copy all
  // need its contents.
  encoder.send(std::move(block));

  // Locked only for the bookkeeping, so a slow observer or channel does not keep the capture from
  // the accumulator. The counter and the stamps grow together under this one lock.
  std::lock_guard lock(accumulator.mutex);
  auto& acc = accumulator.value;
  acc.buffers += 1;
  acc.stamps.push_back({pts, n / 2, arrival});
  if (acc.buffers % 100 == 0)
    util::log_out(fmt::format("[{}] {} buffers received...", label, acc.buffers));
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
  // silence_ may be an empty function and level_ may be null, as route_audio_buffer tests both.
  // accumulator_ must not be null.
  route_audio_buffer(*accumulator_, encoder_, transcription_, &silence_, level_.get(),
                     std::move(buffer), "sys");
}

sc::StreamConfiguration SystemAudioStream::configuration() {
  sc::StreamConfiguration configuration;
  configuration.sample_rate = 48000;
  configuration.channel_count = 2;
  return configuration;
}

util::Result<SystemAudioStream> SystemAudioStream::prepare(sc::Service& service) {
  auto content = service.shareable_content();
  if (!content) {
    return std::move(content).error().context(
        "Failed to query the sound server — is PulseAudio or PipeWire running?");
  }
  if (content->sound_outputs.empty()) return util::make_error("No sound output found");
  return SystemAudioStream(service, sc::ContentFilter{content->sound_outputs.front()});
}

util::Result<void> SystemAudioStream::start(std::unique_ptr<SystemAudioSink> system) {
  auto fail = [](util::Error error) {
    return std::move(error).context("Failed to start system audio capture");
  };
  // stream_ is set before the steps that can still fail. After such a failure it stays set until
  // release() or the destructor.
  stream_ = service_->create_stream(filter_, configuration());
  if (!stream_) return fail(util::make_error("the stream could not be created"));
  // The handler is added before the stream starts, so it is in place for the first buffer.
  if (auto added = stream_->add_output(std::move(system), sc::OutputType::Audio); !added) {
    return fail(std::move(added).error());
  }
  if (auto started = stream_->start(); !started) return fail(std::move(started).error());
  return {};
}

util::Result<void> SystemAudioStream::stop() {
  if (!stream_)
    return util::make_error("the stream is not running")
        .context("Failed to stop system audio capture");
  // A successful stop keeps stream_, and with it the sink and its encoder sender, until release().
  if (auto stopped = stream_->stop(); !stopped) {
    return std::move(stopped).error().context("Failed to stop system audio capture");
  }
  return {};
}

}  // namespace murlowen::capture::system_audio
