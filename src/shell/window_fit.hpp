#pragma once
// Keeping a window on its monitor's work area (the screen less panels and docks): a window that
// asks for more than the work area holds is made smaller, then moved inside it.
namespace murlowen::shell {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// What the window manager's frame adds on each side of the content.
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// The content rectangle (root coordinates, logical pixels) of a window now at `content`, framed
// by `frame`, so that the frame lies inside `work_area`: the size shrunk where it does not fit,
// then the position moved as little as needed. A window that fits is returned as it is.
Rect fit_inside(const Rect& content, const FrameExtents& frame, const Rect& work_area);

}  // namespace murlowen::shell
