#include "platform/pulse_buffers.hpp"

#include <algorithm>
#include <cstring>

namespace murlowen::platform::pulse {

namespace sc = capture::system_audio_source;

namespace {
// Silence goes out in buffers of at most one second.
constexpr std::uint64_t kSilenceChunkSeconds = 1;
}  // namespace

BufferAssembler::BufferAssembler(std::uint32_t rate, std::uint32_t channels, Deliver deliver,
                                 Clock clock)
    : rate_(rate),
      channels_(channels),
      frame_bytes_(channels * sizeof(float)),
      deliver_(std::move(deliver)),
      clock_(std::move(clock)) {}

std::int64_t BufferAssembler::frames_at(std::chrono::steady_clock::time_point t) const {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return static_cast<std::int64_t>(static_cast<long double>(ns) * rate_ / 1e9L);
}

void BufferAssembler::add(const std::byte* data, std::size_t bytes) {
  // The fragment is read in place; only an incomplete frame left over from the last one makes
  // a joined copy of both.
  if (!pending_.empty()) {
    joined_.assign(pending_.begin(), pending_.end());
    joined_.insert(joined_.end(), data, data + bytes);
    pending_.clear();
    data = joined_.data();
    bytes = joined_.size();
  }
  const std::size_t frames = bytes / frame_bytes_;
  const std::size_t whole = frames * frame_bytes_;
  pending_.insert(pending_.end(), data + whole, data + bytes);
  if (frames == 0) return;
  const std::int64_t now = frames_at(clock_());
  if (!clock_started_) {
    // The sample clock starts on the monotonic clock, at the first sample of this fragment.
    clock_started_ = true;
    origin_ = now - static_cast<std::int64_t>(frames);
  } else if (restarted_) {
    // Where this fragment belongs on the clock; what lies before it was never heard.
    const std::int64_t due = now - static_cast<std::int64_t>(frames) - origin_;
    if (due > static_cast<std::int64_t>(position_)) {
      emit_silence(static_cast<std::uint64_t>(due) - position_);
    }
  }
  restarted_ = false;
  emit(data, frames);
}

void BufferAssembler::skip(std::size_t bytes) {
  position_ += bytes / frame_bytes_;
}

void BufferAssembler::restart() {
  pending_.clear();
  restarted_ = true;
}

void BufferAssembler::emit(const std::byte* interleaved, std::size_t frames) {
  sc::SampleBuffer buffer;
  buffer.presentation_time = {origin_ + static_cast<std::int64_t>(position_),
                              static_cast<std::int32_t>(rate_), true};
  buffer.audio_buffer_list = sc::AudioBufferList::interleaved(interleaved, frames, channels_);
  position_ += frames;
  deliver_(std::move(buffer));
}

void BufferAssembler::emit_silence(std::uint64_t frames) {
  const std::uint64_t chunk = kSilenceChunkSeconds * rate_;
  zeros_.assign(static_cast<std::size_t>(std::min(frames, chunk)) * frame_bytes_, std::byte{0});
  while (frames > 0) {
    const auto n = static_cast<std::size_t>(std::min(frames, chunk));
    emit(zeros_.data(), n);
    frames -= n;
  }
}

}  // namespace murlowen::platform::pulse
