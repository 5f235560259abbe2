#pragma once
// The most recent frames of a session (30 seconds at the session's capacity), sent again after a
// reconnect so that words spoken while the connection was down are still transcribed.
#include <cstddef>
#include <mutex>
#include <vector>

#include "stt/frame.hpp"

namespace murlowen::stt::ring {

inline constexpr std::size_t kSessionRingBytes = 960'000;

// A circular buffer of chunks with a capacity in bytes. Its slots are made up front for the
// capacity's worth of whole frames, so a session's steady stream of frames moves each one into a
// slot and never reallocates; only smaller chunks than frames make the slot list grow.
class AudioRing {
 public:
  explicit AudioRing(std::size_t max_bytes);

  // Appends a chunk and evicts the oldest ones beyond the capacity; a single chunk larger than
  // the capacity is kept alone.
  void push(Frame chunk);

  // Every held chunk, oldest first; the ring is left as it is.
  std::vector<Frame> snapshot() const;

  std::size_t chunk_count() const { return count_; }
  std::size_t total_bytes() const { return total_bytes_; }
  std::size_t max_bytes() const { return max_bytes_; }

 private:
  std::size_t slot_of(std::size_t index) const { return (oldest_ + index) % slots_.size(); }
  void grow();

  std::vector<Frame> slots_;
  std::size_t oldest_ = 0;  // slot of the oldest held chunk
  std::size_t count_ = 0;
  std::size_t total_bytes_ = 0;
  std::size_t max_bytes_;
};

// The ring as shared by the audio pump (writer) and the session loop (reader at a replay).
struct SharedRing {
  std::mutex mutex;
  AudioRing ring{kSessionRingBytes};
};

}  // namespace murlowen::stt::ring
