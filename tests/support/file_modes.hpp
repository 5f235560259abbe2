#pragma once
// File modes in tests: an entry's own permission bits, and a umask held for a scope.
#include <sys/stat.h>

#include <filesystem>

namespace murlowen::testing {

// The permission bits of `path` itself (a link's own, not its target's); 0 when it is missing.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets this process's umask (inherited by the children it starts) for the life of the guard.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t saved_;
};

}  // namespace murlowen::testing
