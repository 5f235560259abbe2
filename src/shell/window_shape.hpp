#pragma once
// The part of a transparent window that a screen without a compositor shows: such a screen
// draws every transparent pixel black, so the window is cut to what the page draws opaquely,
// a rounded rectangle. Built as the rows an X shape region is made of.
#include <vector>

#include "shell/window_fit.hpp"

namespace murlowen::shell {

struct RoundedRect {
  Rect box;  // logical pixels, inside the window
  int radius = 0;
};

// The rectangle's pixels as horizontal runs, top to bottom; a pixel is in when its centre is
// inside the rounded outline.
std::vector<Rect> rounded_rect_rows(const RoundedRect& shape);

}  // namespace murlowen::shell
