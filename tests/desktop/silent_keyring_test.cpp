// The real program on a session bus whose Secret Service never appears (its name can be
// activated, a hung daemon never answers): the window, the tray and the shortcut answer at once
// while the keyring calls wait, and the wait ends after its bound with a line in the log.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "support/desktop_app.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_bus.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include "support/x_session.hpp"

namespace murlowen::testing {
namespace {

using Clock = std::chrono::steady_clock;

TEST(SilentKeyring, TheWindowTrayAndShortcutAnswerWhileTheKeyringWaits) {
  XSession x(false);
  ASSERT_TRUE(x.ready());
  Display* d = x.display();
  TempDir home;
  KeyringSession keyring(KeyringKind::Silent, home, x.name());
  ASSERT_TRUE(keyring.ready());
  DesktopApp app(x.name(), home, {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}});
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      keyring.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);

  Window main = 0;
  ASSERT_TRUE(wait_for([&] {
    return (main = find_window(d, "Murlowen")) != 0 && viewable(d, main);
  })) << app.debug_log();
  const std::optional<TrayMenu> menu = wait_for_tray_menu(bus, app.process().pid());
  ASSERT_TRUE(menu) << app.debug_log();

  // Until the keyring's bound ends its calls (the page's key check, the start-up registration),
  // round after round the tray answers a call and the window hides and comes back by the
  // shortcut, each within a few seconds. A window that froze for the keyring would also never
  // log the bound: the rounds then stop after a minute and a half.
  const auto bound_logged = [&] {
    return app.debug_log().find("did not answer within") != std::string::npos;
  };
  const auto began = Clock::now();
  Clock::duration slowest_call{};
  Clock::duration slowest_round_trip{};
  int unanswered = 0;
  int rounds = 0;
  while (!bound_logged() && Clock::now() - began < std::chrono::seconds(90)) {
    auto start = Clock::now();
    if (!tray_property(bus, menu->bus_name, "IconName")) ++unanswered;
    slowest_call = std::max(slowest_call, Clock::now() - start);
    start = Clock::now();
    request_close(d, main);
    ASSERT_TRUE(wait_for([&] { return !viewable(d, main); }));
    press_shortcut(d);
    ASSERT_TRUE(wait_for([&] { return viewable(d, main); }));
    slowest_round_trip = std::max(slowest_round_trip, Clock::now() - start);
    ++rounds;
  }
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(unanswered, 0);
  EXPECT_LT(slowest_call, std::chrono::seconds(5));
  EXPECT_LT(slowest_round_trip, std::chrono::seconds(5));

  const std::string log = app.debug_log();
  EXPECT_NE(log.find("[keyring] keyring unavailable: the Secret Service did not answer within"),
            std::string::npos)
      << log;
  g_object_unref(bus);
}

}  // namespace
}  // namespace murlowen::testing
