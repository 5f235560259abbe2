// What the program stores is its user's alone: folders it makes are 0700 and files 0600 under a
// loose umask, and an existing tree is tightened without following a link out of it.
#include "util/private_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/file_modes.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::util {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::TempDir;
using testing::Umask;
using testing::write_file;

TEST(PrivateFiles, FoldersAndFilesMadeUnderALooseUmaskAreTheUsersAlone) {
  // Under this umask plain creation gives folders 0755 and files 0644, so the stricter modes below
  // can only come from the functions under test.
  const Umask loose(022);
  TempDir dir;
  // Opened up on purpose, so that a change to a folder that was already there would show.
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path nested = dir.path() / "share" / "app" / "audio" / "1700000000000";
  ASSERT_TRUE(create_private_dirs(nested));
  // Walks up through the four new folders, from the innermost to "share", and stops before the one
  // that existed.
  for (fs::path p = nested; p != dir.path(); p = p.parent_path()) {
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
  EXPECT_EQ(mode_of(dir.path()), 0755u) << "a folder that was there is left alone";
  EXPECT_TRUE(create_private_dirs(nested)) << "a folder that is there is no error";

  ASSERT_TRUE(make_private_file(nested / "murlowen.db"));
  EXPECT_EQ(mode_of(nested / "murlowen.db"), 0600u);

  // A plain file where a folder is needed makes creation fail, and the error has to name that
  // file.
  write_file(dir.path() / "file", "x");
  const auto blocked = create_private_dirs(dir.path() / "file" / "below");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().chain().find(dir.path() / "file"), std::string::npos)
      << blocked.error().chain();
}

TEST(PrivateFiles, TighteningALooseTreeStaysInsideIt) {
  TempDir dir;
  const fs::path root = dir.path() / "library";
  const fs::path outside = dir.path() / "elsewhere";
  fs::create_directories(root / "audio" / "1700000000000");
  fs::create_directories(outside / "folder");
  write_file(root / "murlowen.db", "db");
  write_file(root / "audio" / "1700000000000" / "sys.opus", "audio");
  write_file(outside / "notes.txt", "not ours");
  // Two links lead out of the tree, to a file and to a folder; the third, below, leads back into
  // it.
  fs::create_symlink(outside / "notes.txt", root / "audio" / "link-to-file");
  fs::create_symlink(outside / "folder", root / "audio" / "link-to-folder");
  fs::create_symlink(root / "audio", root / "link-inside");
  // Modes are set outright, so the starting state does not depend on the umask the test runs
  // under.
  for (const fs::path& p :
       {root, root / "audio", root / "audio" / "1700000000000", outside, outside / "folder"}) {
    fs::permissions(p, fs::perms(0755));
  }
  for (const fs::path& p : {root / "murlowen.db", root / "audio" / "1700000000000" / "sys.opus",
                            outside / "notes.txt"}) {
    fs::permissions(p, fs::perms(0644));
  }

  // The count is of entries changed: three folders (library, audio, 1700000000000) and two files
  // (murlowen.db, sys.opus). The links add nothing, not even the one to audio, which is counted
  // once.
  EXPECT_EQ(tighten_tree(root), 5u);

  struct Case {
    fs::path path;
    mode_t mode;
  };
  const Case cases[] = {
      {root, 0700},
      {root / "audio", 0700},
      {root / "audio" / "1700000000000", 0700},
      {root / "murlowen.db", 0600},
      {root / "audio" / "1700000000000" / "sys.opus", 0600},
      // Links are not followed: what they lead to keeps its modes.
      {outside, 0755},
      {outside / "folder", 0755},
      {outside / "notes.txt", 0644},
  };
  for (const Case& c : cases) EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
  // A second run finds nothing left to change, so its count is 0.
  EXPECT_EQ(tighten_tree(root), 0u) << "a private tree is left as it is";
}

}  // namespace
}  // namespace murlowen::util
