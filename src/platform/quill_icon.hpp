#pragma once
// The tray's quill: a 44×44 RGBA image whose colour channels are all 0 and whose alpha alone
// draws a feather lying diagonally, nib at the lower left and tip at the upper right.
#include <cstdint>
#include <vector>

namespace murlowen::platform {

inline constexpr int kQuillSize = 44;

// 44 × 44 × 4 bytes, rows top to bottom, channels red, green, blue, alpha.
std::vector<std::uint8_t> draw_quill_icon();

}  // namespace murlowen::platform
