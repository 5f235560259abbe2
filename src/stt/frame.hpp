#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace murlowen::stt {

// 120 ms of 16 kHz mono signed 16-bit little-endian PCM: the unit of the wire and of the ring.
using Frame = std::vector<std::uint8_t>;

inline constexpr std::size_t kFrameSamples = 1920;
inline constexpr std::size_t kFrameBytes = kFrameSamples * 2;

}  // namespace murlowen::stt
