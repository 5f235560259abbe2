// A window kept on its monitor's work area: left alone where it fits, shrunk to the work area
// less the frame where it does not, and moved in as little as needed (a panel above, a second
// monitor to the right).
#include "shell/window_fit.hpp"

#include <gtest/gtest.h>

namespace murlowen::shell {
namespace {

struct Case {
  const char* name;
  Rect content;
  FrameExtents frame;
  Rect work_area;
  Rect expected;
};

const Case kCases[] = {
    {"fits: left as it is",
     {101, 122, 1280, 860},
     {1, 1, 22, 1},
     {0, 0, 1920, 1080},
     {101, 122, 1280, 860}},
    {"too tall for 1366x768: the frame's height comes off",
     {1, 22, 1280, 860},
     {1, 1, 22, 1},
     {0, 0, 1366, 768},
     {1, 22, 1280, 745}},
    {"too tall for 1280x800 under a top panel",
     {0, 0, 1280, 860},
     {},
     {0, 32, 1280, 768},
     {0, 32, 1280, 768}},
    {"hanging off the right edge: moved in",
     {900, 100, 800, 600},
     {},
     {0, 0, 1366, 768},
     {566, 100, 800, 600}},
    {"above the top: moved down below the frame",
     {50, 5, 800, 600},
     {2, 2, 20, 2},
     {0, 0, 1366, 768},
     {50, 20, 800, 600}},
    {"on a second monitor",
     {1950, 10, 1280, 860},
     {2, 2, 20, 2},
     {1920, 0, 1366, 768},
     {1950, 20, 1280, 746}},
    {"wider and taller than a small screen",
     {0, 0, 1280, 860},
     {4, 4, 24, 4},
     {0, 0, 800, 600},
     {4, 24, 792, 572}},
};

TEST(WindowFit, KeepsTheFramedWindowInsideTheWorkArea) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Rect got = fit_inside(c.content, c.frame, c.work_area);
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
    // Fitting what already fits changes nothing.
    EXPECT_EQ(fit_inside(got, c.frame, c.work_area), got);
  }
}

}  // namespace
}  // namespace murlowen::shell
