// The time a launcher puts in its startup notification id, which a second start passes to the
// running copy so the window manager lets its window take the focus.
#include <gtest/gtest.h>

#include "shell/platform/single_instance.hpp"

namespace murlowen::testing {
namespace {

TEST(StartupTime, ReadsTheTimeFromTheNotificationId) {
  const struct {
    const char* id;
    std::uint32_t time;
  } cases[] = {
      {"gnome-shell-1234-host-murlowen-0_TIME5678901", 5678901},
      {"xdg-launch/host-12-34_TIME0", 0},
      {"launcher-7_TIME4294967295", 4294967295u},
      {"launcher-7_TIME4294967296", 0},  // beyond the X server's 32-bit clock
      {"launcher-7_TIME", 0},
      {"launcher-7_TIMEabc", 0},
      {"no-time-here", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id != nullptr ? c.id : "(none)");
    EXPECT_EQ(platform::SingleInstance::startup_time(c.id), c.time);
  }
}

}  // namespace
}  // namespace murlowen::testing
