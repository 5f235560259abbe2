/*
 * Turns a rounded rectangle into one-pixel-high runs, narrowing those near the top and bottom by
 * the corner circles.
 */
#include "shell/window_shape.hpp"

#include <algorithm>
#include <cmath>

namespace murlowen::shell {

std::vector<Rect> rounded_rect_rows(const RoundedRect& shape) {
  const Rect& b = shape.box;
  std::vector<Rect> rows;
  if (b.width <= 0 || b.height <= 0) return rows;
  // Capped at half the shorter side, so opposite corners never overlap.
  const int r = std::clamp(shape.radius, 0, std::min(b.width, b.height) / 2);
  for (int row = 0; row < b.height; ++row) {
    // Distance of the pixel row's centre from the corner circles' centre line.
    const double from_edge = std::min(row, b.height - 1 - row) + 0.5;
    int inset = 0;
    if (from_edge < r) {
      const double dy = r - from_edge;
      // With r = 4 the first row has dy = 3.5 and a half-chord of 1.94, so ceil(1.56) insets it by
      // 2; the next two rows get 1 and 0.
      inset = static_cast<int>(std::ceil(r - std::sqrt(double(r) * r - dy * dy) - 0.5));
    }
    const int width = b.width - 2 * inset;
    if (width > 0) rows.push_back({b.x + inset, b.y + row, width, 1});
  }
  return rows;
}

}  // namespace murlowen::shell
