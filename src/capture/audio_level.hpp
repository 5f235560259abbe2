#pragma once
// The level of the computer's sound output (peak magnitude of the latest system-audio block),
// written by the system-audio handler and read by the microphone's echo gate. A 32-bit float kept
// as its bit pattern in one atomic word: plain loads and stores, no lock, nothing to wait on.
#include <atomic>
#include <bit>
#include <cstdint>

namespace murlowen::capture {

class AudioLevel {
 public:
  void store(float level) noexcept {
    bits_.store(std::bit_cast<std::uint32_t>(level), std::memory_order_relaxed);
  }
  float load() const noexcept {
    return std::bit_cast<float>(bits_.load(std::memory_order_relaxed));
  }

 private:
  std::atomic<std::uint32_t> bits_{0};  // 0.0f
};

}  // namespace murlowen::capture
