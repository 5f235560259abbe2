#pragma once
// The tray's quill: a 44×44 RGBA image whose colour channels are all 0 and whose alpha alone
// draws a feather lying diagonally, nib at the lower left and tip at the upper right.
#include <cstdint>
#include <vector>

namespace murlowen::platform {

inline constexpr int kQuillSize = 44;

// 44 × 44 × 4 bytes, rows top to bottom, channels red, green, blue, alpha.
std::vector<std::uint8_t> draw_quill_icon();

// The quill's coverage alone at `size` × `size` pixels, one byte each, rows top to bottom.
std::vector<std::uint8_t> draw_quill_mask(int size);

// The tray's quill for panels that cannot recolour it: light grey with a dark rim, 44 × 44
// straight (not premultiplied) RGBA.
std::vector<std::uint8_t> draw_panel_quill();

// The application's icon at `size` × `size`: the quill in ink on a rounded paper square, straight
// RGBA, rows top to bottom.
std::vector<std::uint8_t> draw_app_icon(int size);

}  // namespace murlowen::platform
