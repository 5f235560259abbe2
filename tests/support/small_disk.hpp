#pragma once
// A folder that runs out of room, for tests of what a full disk does to a recording: a tmpfs of
// the given size mounted on a fresh temporary folder when the process may mount (root with the
// right to mount, as on the test machines), else a limit on the size of every file this process
// writes (RLIMIT_FSIZE, with SIGXFSZ ignored). Either way a write past the room fails with the
// system's own error; `full_text()` is its wording.
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace murlowen::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::uint64_t capacity);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool mounted() const { return mounted_; }

  // From now on at most `bytes` more fit: the tmpfs is filled up to that with a file of its
  // own, or each file this process writes is limited to that size.
  void leave_room(std::uint64_t bytes);

  // "No space left on device" on the tmpfs, "File too large" under the file-size limit.
  std::string full_text() const;

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  bool limited_ = false;
  rlimit old_limit_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace murlowen::testing
