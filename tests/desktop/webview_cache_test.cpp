// The web view's caches live in the cache folder ($XDG_CACHE_HOME/murlowen/webview), which
// backups skip and cleaners may empty; the folder earlier versions kept among the user's data is
// removed at the first start that finds it, without following its links.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/desktop_app.hpp"
#include "support/temp_dir.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include "support/x_session.hpp"

namespace murlowen::testing {
namespace {

namespace fs = std::filesystem;

TEST(WebViewCache, LivesInTheCacheFolderAndTheOldOneIsRemovedOnce) {
  XSession x(false);
  ASSERT_TRUE(x.ready());
  TempDir home;
  TempDir outside;
  write_file(outside.path() / "keep", "not the cache's");
  const fs::path data = home.path() / "data" / "app.murlowen.desktop";
  const fs::path old = data / "webview-cache";
  write_file(old / "WebKitCache" / "Version 16" / "salt", "stale");
  fs::create_directory_symlink(outside.path(), old / "CacheStorage");
  const fs::path cache = home.path() / "cache" / "murlowen" / "webview";
  const std::string removed = "[shell] removed the old web view cache " + old.string() + "\n";

  for (int run = 0; run < 2; ++run) {
    DesktopApp app(x.name(), home);
    ASSERT_TRUE(wait_for([&] { return fs::is_directory(cache / "WebKitCache"); }))
        << app.debug_log();
    ASSERT_TRUE(wait_for([&] {
      const Window main = find_window(x.display(), "Murlowen");
      return main != 0 && viewable(x.display(), main);
    })) << app.debug_log();
    EXPECT_FALSE(fs::exists(fs::symlink_status(old))) << "run " << run;
    // Said by the first run, never again.
    const std::string log = app.debug_log();
    const auto first = log.find(removed);
    EXPECT_NE(first, std::string::npos) << "run " << run << "\n" << log;
    EXPECT_EQ(log.find(removed, first + 1), std::string::npos) << "run " << run << "\n" << log;
    app.process().kill_now(SIGTERM);
    app.process().wait();
  }
  EXPECT_EQ(read_file(outside.path() / "keep"), "not the cache's");
}

}  // namespace
}  // namespace murlowen::testing
