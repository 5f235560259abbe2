// The rows of a rounded rectangle's shape: full rows along its straight middle, the corners cut
// as a circle of the radius cuts them, and a radius too big for the box held to half its side.
#include "shell/window_shape.hpp"

#include <gtest/gtest.h>

namespace murlowen::shell {
namespace {

bool covers(const std::vector<Rect>& rows, int x, int y) {
  for (const Rect& r : rows) {
    if (r.y == y && x >= r.x && x < r.x + r.width) return true;
  }
  return false;
}

struct Case {
  const char* name;
  RoundedRect shape;
  std::vector<std::pair<int, int>> in, out;
};

TEST(WindowShape, RoundedRectangleRows) {
  const Case cases[] = {
      {"the overlay's card",
       {{37, 37, 46, 46}, 13},
       {{60, 37}, {37, 60}, {82, 60}, {60, 82}, {41, 41}, {78, 78}},
       {{37, 37}, {82, 37}, {37, 82}, {82, 82}, {38, 39}, {36, 60}, {83, 60}}},
      {"square corners", {{0, 0, 10, 4}, 0}, {{0, 0}, {9, 3}}, {{10, 0}, {0, 4}}},
      {"a radius beyond half the side",
       {{0, 0, 20, 20}, 50},
       {{10, 0}, {0, 10}, {10, 10}},
       {{0, 0}, {19, 19}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = rounded_rect_rows(c.shape);
    EXPECT_EQ(static_cast<int>(rows.size()), c.shape.box.height);
    for (const auto& [x, y] : c.in) EXPECT_TRUE(covers(rows, x, y)) << x << "," << y;
    for (const auto& [x, y] : c.out) EXPECT_FALSE(covers(rows, x, y)) << x << "," << y;
  }
  EXPECT_TRUE(rounded_rect_rows({{0, 0, 0, 10}, 3}).empty());
}

}  // namespace
}  // namespace murlowen::shell
