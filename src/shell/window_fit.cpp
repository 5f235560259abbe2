#include "shell/window_fit.hpp"

#include <algorithm>

namespace murlowen::shell {
namespace {

// The outer edge's start, moved into [low, high - outer] (at `low` when it cannot fit at all).
int keep_inside(int start, int outer, int low, int high) {
  return std::max(low, std::min(start, high - outer));
}

}  // namespace

Rect fit_inside(const Rect& content, const FrameExtents& frame, const Rect& work_area) {
  Rect out = content;
  const int frame_w = frame.left + frame.right;
  const int frame_h = frame.top + frame.bottom;
  out.width = std::max(1, std::min(content.width, work_area.width - frame_w));
  out.height = std::max(1, std::min(content.height, work_area.height - frame_h));
  out.x = keep_inside(content.x - frame.left, out.width + frame_w, work_area.x,
                      work_area.x + work_area.width) +
          frame.left;
  out.y = keep_inside(content.y - frame.top, out.height + frame_h, work_area.y,
                      work_area.y + work_area.height) +
          frame.top;
  return out;
}

}  // namespace murlowen::shell
