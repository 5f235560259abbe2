// The real program started under a loose umask (022) keeps everything it stores to its user:
// every folder of its data and cache 0700 and every file 0600, including a library that an
// earlier version left readable, and without touching what a link inside leads to.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/desktop_app.hpp"
#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include "support/x_session.hpp"

namespace murlowen::testing {
namespace {

namespace fs = std::filesystem;

// Every folder and file under `root` whose mode is not 0700 or 0600, links left out.
std::vector<std::string> loose_entries(const fs::path& root) {
  std::vector<std::string> loose;
  if (!fs::exists(root)) return loose;
  const auto check = [&](const fs::path& p) {
    const fs::file_status status = fs::symlink_status(p);
    const mode_t wanted = fs::is_directory(status) ? 0700 : 0600;
    if (fs::is_symlink(status) || !(fs::is_directory(status) || fs::is_regular_file(status)))
      return;
    if (mode_of(p) != wanted) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode_of(p)));
      loose.push_back(p.string() + " " + octal);
    }
  };
  check(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) check(entry.path());
  return loose;
}

// Starts the program under umask 022, waits until its page has opened the library, and ends it
// the way a session ends it.
void run_once(const XSession& x, const TempDir& home) {
  const Umask loose(022);
  DesktopApp app(x.name(), home);
  const fs::path db = home.path() / "data" / "app.murlowen.desktop" / "murlowen.db";
  ASSERT_TRUE(wait_for([&] { return fs::exists(db) && fs::file_size(db) > 0; })) << app.debug_log();
  app.process().kill_now(SIGTERM);
  app.process().wait();
}

TEST(PrivateLibrary, EverythingTheProgramStoresIsTheUsersAloneWhateverTheUmask) {
  XSession x(false);
  ASSERT_TRUE(x.ready());

  TempDir fresh;
  ASSERT_NO_FATAL_FAILURE(run_once(x, fresh));
  EXPECT_EQ(loose_entries(fresh.path() / "data" / "app.murlowen.desktop"),
            std::vector<std::string>{});
  EXPECT_EQ(loose_entries(fresh.path() / "cache" / "app.murlowen.desktop"),
            std::vector<std::string>{});

  // A library an earlier version left readable by others, with links out of it.
  TempDir old;
  const fs::path library = old.path() / "data" / "app.murlowen.desktop";
  const fs::path outside = old.path() / "elsewhere";
  fs::create_directories(library / "audio");
  fs::create_directories(library / "webview" / "localstorage");
  fs::create_directories(outside / "folder");
  write_file(library / "webview" / "localstorage" / "page.localstorage", "old");
  write_file(outside / "notes.txt", "not the program's");
  fs::create_symlink(outside / "notes.txt", library / "audio" / "notes-link");
  fs::create_symlink(outside / "folder", library / "folder-link");
  for (const fs::path& p : {library, library / "audio", library / "webview",
                            library / "webview" / "localstorage", outside / "folder"}) {
    fs::permissions(p, fs::perms(0755));
  }
  fs::permissions(library / "webview" / "localstorage" / "page.localstorage", fs::perms(0644));
  fs::permissions(outside / "notes.txt", fs::perms(0644));
  ASSERT_NO_FATAL_FAILURE(run_once(x, old));
  EXPECT_EQ(loose_entries(library), std::vector<std::string>{});
  EXPECT_EQ(mode_of(outside / "notes.txt"), 0644u);
  EXPECT_EQ(mode_of(outside / "folder"), 0755u);
}

}  // namespace
}  // namespace murlowen::testing
