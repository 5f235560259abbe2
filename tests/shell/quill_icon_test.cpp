// The tray's quill: alpha only, soft edges, inside its drawing box, lying from lower left to
// upper right.
#include <gtest/gtest.h>

#include "shell/platform/quill_icon.hpp"

namespace murlowen::testing {
namespace {

TEST(QuillIcon, AlphaOnlyFeatherInsideItsBoxWithSoftEdges) {
  const auto rgba = platform::draw_quill_icon();
  constexpr int n = platform::kQuillSize;
  ASSERT_EQ(rgba.size(), 7744u);
  int opaque = 0, partial = 0, transparent = 0;
  int lowest_left_row = -1, highest_right_row = n;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * n + x) * 4;
      ASSERT_EQ(rgba[i] | rgba[i + 1] | rgba[i + 2], 0) << x << "," << y;
      const int a = rgba[i + 3];
      if (a == 0) {
        ++transparent;
        continue;
      }
      a == 255 ? ++opaque : ++partial;
      EXPECT_TRUE(x >= 9 && x <= 36 && y >= 2 && y <= 40) << "ink at " << x << "," << y;
      if (x <= 12) lowest_left_row = std::max(lowest_left_row, y);
      if (x >= 33) highest_right_row = std::min(highest_right_row, y);
    }
  }
  EXPECT_GT(opaque, 100);
  EXPECT_GT(partial, 100);
  EXPECT_GT(transparent, 1400);
  // The nib sits low on the left, the tip high on the right.
  EXPECT_GE(lowest_left_row, 36);
  EXPECT_LE(highest_right_row, 6);
}

}  // namespace
}  // namespace murlowen::testing
