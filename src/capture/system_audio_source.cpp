/*
 * Keeps the plane pointers of an AudioBufferList valid while it is built, copied and moved,
 * whether it owns the bytes in owned_ or views memory of the source.
 */
#include "capture/system_audio_source.hpp"

#include <algorithm>
#include <utility>

namespace murlowen::capture::system_audio_source {

AudioBufferList::AudioBufferList(std::vector<std::vector<std::byte>> planes)
    : owned_(std::move(planes)) {
  view_owned();
}

AudioBufferList AudioBufferList::interleaved(const std::byte* data, std::size_t frames,
                                             std::size_t channels) {
  AudioBufferList list;
  list.count_ = std::min(channels, kMaxPlanes);
  for (std::size_t c = 0; c < list.count_; ++c) {
    // With 2 channels and 480 frames, plane 1 starts at byte 4, holds 1920 bytes and has stride 2.
    // The stride is the full channel count even when count_ is capped.
    list.planes_[c] = Plane(data + c * sizeof(float), frames * sizeof(float), channels);
  }
  return list;
}

AudioBufferList::AudioBufferList(const AudioBufferList& other)
    : planes_(other.planes_), count_(other.count_), owned_(other.owned_) {
  // The copied planes still point into the other list's memory, so they are aimed at this list's
  // own copy. A view owns nothing and keeps its pointers.
  if (!owned_.empty()) view_owned();
}

AudioBufferList& AudioBufferList::operator=(const AudioBufferList& other) {
  if (this != &other) *this = AudioBufferList(other);
  return *this;
}

// Moving the outer vector leaves the inner buffers where they are, so the copied pointers stay
// valid.
AudioBufferList::AudioBufferList(AudioBufferList&& other) noexcept
    : planes_(other.planes_),
      count_(std::exchange(other.count_, 0)),
      owned_(std::move(other.owned_)) {}

AudioBufferList& AudioBufferList::operator=(AudioBufferList&& other) noexcept {
  planes_ = other.planes_;
  count_ = std::exchange(other.count_, 0);
  owned_ = std::move(other.owned_);
  return *this;
}

void AudioBufferList::view_owned() {
  count_ = std::min(owned_.size(), kMaxPlanes);
  for (std::size_t c = 0; c < count_; ++c) planes_[c] = Plane(owned_[c].data(), owned_[c].size());
}

}  // namespace murlowen::capture::system_audio_source
