// One copy per user: a second start while the program runs shows and focuses the running copy's
// hidden main window and ends with code 0 without starting anything of its own (no second
// registration reaches the site).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

#include "config.hpp"
#include "fakes/fake_site_server.hpp"
#include "platform/secret_store_libsecret.hpp"
#include "support/desktop_app.hpp"
#include "support/temp_dir.hpp"
#include "support/tray_bus.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include "support/x_session.hpp"

namespace murlowen::testing {
namespace {

// The registration stores its token and machine identifier in the session's one keyring, which
// other suites read; leave it as it was found.
class AppKeyringItemsRemoved {
 public:
  AppKeyringItemsRemoved() { remove(); }
  ~AppKeyringItemsRemoved() { remove(); }

 private:
  void remove() {
    for (const char* name : {"MURLOWEN_RELAY_TOKEN", "MURLOWEN_MACHINE_ID"}) {
      (void)keyring_.remove(name);
    }
  }
  platform::LibsecretStore keyring_{config::kAppIdentifier};
};

TEST(SingleInstance, ASecondStartShowsTheRunningCopyAndEndsWithZero) {
  XSession x(true);
  ASSERT_TRUE(x.ready());
  Display* d = x.display();
  AppKeyringItemsRemoved keyring_items;
  FakeSiteServer site;
  TempDir home;
  const EnvChanges env = {{"MURLOWEN_SITE_URL", site.base_url()}};
  DesktopApp first(x.name(), home, env);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);

  Window main = 0;
  ASSERT_TRUE(wait_for([&] {
    return (main = find_window(d, "Murlowen")) != 0 && viewable(d, main);
  })) << first.debug_log();
  const auto menu = wait_for_tray_menu(bus, first.process().pid());
  ASSERT_TRUE(menu) << first.debug_log();
  ASSERT_TRUE(wait_for([&] { return site.early_access_requests().size() == 1; }))
      << first.debug_log();

  // Hidden, with another window holding the focus, as after the user closed it.
  request_close(d, main);
  ASSERT_TRUE(wait_for([&] { return !viewable(d, main); }));
  OtherWindow other(d, "Other application");
  ASSERT_TRUE(wait_for([&] { return viewable(d, other.id()); }));
  activate(d, other.id());
  ASSERT_TRUE(wait_for([&] { return has_input_focus(d, other.id()); }));

  TempDir second_home;
  const auto started = std::chrono::steady_clock::now();
  DesktopApp second(x.name(), second_home, env);
  const int status = second.process().wait();
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << second.debug_log();
  std::printf(
      "second start ended after %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  ASSERT_TRUE(wait_for([&] { return viewable(d, main) && has_input_focus(d, main); }))
      << first.debug_log();
  EXPECT_EQ(find_window(d, "Murlowen"), main);
  // The second start made no windows of its own and registered nothing.
  EXPECT_NE(second.debug_log().find("already running"), std::string::npos) << second.debug_log();
  EXPECT_EQ(site.early_access_requests().size(), 1u);

  click(bus, *menu, "Quit");
  const int first_status = first.process().wait();
  EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
  g_object_unref(bus);
}

}  // namespace
}  // namespace murlowen::testing
