#pragma once
// Keeps what the program stores (meetings, transcripts, recordings, the web view's storage) to
// its user alone: folders 0700, files 0600, whatever the umask it was started with.
#include <sys/types.h>

#include <filesystem>

#include "util/result.hpp"

namespace murlowen::util {

// Sets the file mode mask to 077, so that whatever this process and the helpers it starts create
// is private, and remembers the mask it had. Call once at start, before any thread.
void restrict_umask();

// The mask the program was started with, for programs it opens on the user's behalf (a file
// manager, a browser), which should create files as the user expects.
mode_t user_umask();

// Puts the user's own mask back while a program is started for the user, and ours afterwards.
class UserUmask {
 public:
  UserUmask();
  ~UserUmask();
  UserUmask(const UserUmask&) = delete;
  UserUmask& operator=(const UserUmask&) = delete;

 private:
  mode_t ours_;
};

// Creates `dir` and any missing parents, each folder it creates 0700.
util::Result<void> create_private_dirs(const std::filesystem::path& dir);

// Creates `file` 0600 when it is missing, so that a library that opens it next (SQLite) finds
// it private; an existing file is left as it is.
util::Result<void> make_private_file(const std::filesystem::path& file);

// Makes every folder under `root` (itself included) 0700 and every regular file 0600. Symbolic
// links below `root` are neither followed nor changed, so nothing outside the tree is touched.
// Returns how many entries were changed; entries that cannot be changed are left as they are.
std::size_t tighten_tree(const std::filesystem::path& root);

}  // namespace murlowen::util
