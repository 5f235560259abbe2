#pragma once
// The recordings on disk: which files to play for one session, how much room the recordings and
// the database take, and the retention clean-up of old session folders.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen::capture::storage {

struct AudioSegments {
  std::vector<std::string> sys;
  std::vector<std::string> mic;
  util::OrderedJson to_json() const;
};

struct StorageStatus {
  std::string app_data_dir;
  std::string audio_dir;
  std::uint64_t audio_bytes = 0;
  std::uint64_t database_bytes = 0;
  util::OrderedJson to_json() const;
};

inline constexpr std::uint64_t kMaxRetentionDays = 3650;
inline constexpr std::uint64_t kDayMillis = 86'400'000;

// The session folder `dir` may only name a folder inside `<app data>/audio` (links resolved), or
// a "murlowen-<digits>" folder directly in the temporary folder, where captures go when the
// application data folder is unknown. Anything else is refused, so the listing cannot be used
// to look around the file system, and so is a path holding a NUL character.
util::Result<void> check_session_folder(const util::Result<std::filesystem::path>& app_data_dir,
                                        const std::filesystem::path& dir);

// The files to play for one session folder: the joined files when sys.opus exists, the segments
// otherwise (mic.opus still wins over microphone segments). Empty files are left out. A missing
// folder gives empty lists.
util::Result<AudioSegments> list_audio_segments(const std::filesystem::path& dir);

// Bytes of the regular files below `path`. Symbolic links inside are not followed (no counting
// outside the tree, no loops); `path` itself is.
std::uint64_t dir_size(const std::filesystem::path& path);

StorageStatus storage_status_inner(const std::filesystem::path& app_data_dir);

// The start time, in epoch milliseconds, that a session folder's name gives (digits, or
// "murlowen-<digits>"); nothing for a name that is not a recording's.
std::optional<std::uint64_t> session_start_ms(const std::filesystem::path& name);

// The cutoff in epoch milliseconds for `retention_days` (0 counts as 1, capped at 3650 days).
std::uint64_t retention_cutoff(std::uint64_t now_ms, std::uint64_t retention_days);

// Removes the session folders under `<app data>/audio` whose start time, read from their name
// (milliseconds, or "murlowen-<milliseconds>"), lies before the cutoff. Folders with other names,
// files and symbolic links are never touched, even when `audio` itself is a link elsewhere.
util::Result<StorageStatus> cleanup_old_audio(const std::filesystem::path& app_data_dir,
                                              std::uint64_t retention_days, std::uint64_t now_ms);

// Creates the application data folder and shows it in the desktop's file browser.
util::Result<void> open_storage_folder(const std::filesystem::path& app_data_dir);

}  // namespace murlowen::capture::storage
