/*
 * Keeps the newest chunks in a circular slot list: the held ones are the count_ slots from oldest_
 * on, wrapping at the end, and total_bytes_ is the sum of their sizes.
 */
#include "stt/ring.hpp"

#include <utility>

namespace murlowen::stt::ring {

// One slot more than the frames the capacity holds: a push appends before it evicts.
AudioRing::AudioRing(std::size_t max_bytes)
    : slots_(max_bytes / kFrameBytes + 1), max_bytes_(max_bytes) {}

void AudioRing::push(Frame chunk) {
  if (count_ == slots_.size()) grow();
  total_bytes_ += chunk.size();
  slots_[slot_of(count_)] = std::move(chunk);
  ++count_;
  while (total_bytes_ > max_bytes_ && count_ > 1) {
    Frame evicted = std::move(slots_[oldest_]);
    total_bytes_ -= evicted.size();
    oldest_ = slot_of(1);
    --count_;
  }
}

std::vector<Frame> AudioRing::snapshot() const {
  std::vector<Frame> held;
  held.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) held.push_back(slots_[slot_of(i)]);
  return held;
}

void AudioRing::grow() {
  std::vector<Frame> larger(slots_.size() * 2);
  // Unwraps the chunks to the front, oldest first, since slot_of would find them elsewhere once
  // the size has doubled.
  for (std::size_t i = 0; i < count_; ++i) larger[i] = std::move(slots_[slot_of(i)]);
  slots_ = std::move(larger);
  oldest_ = 0;
}

}  // namespace murlowen::stt::ring
