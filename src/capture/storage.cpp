/*
 * Recognises recording folders by path and name, lists what can be played in them, measures them
 * and deletes the expired ones. A folder's age comes from its name: name_stamp turns it into a
 * number that cleanup_old_audio compares with retention_cutoff, so file times play no part.
 * list_audio_segments does not check where its folder lies, so a caller with a path from outside
 * must call check_session_folder first. Nothing is cached between calls. Sizes that cannot be read
 * count as 0, while failed listings and removals come back as errors.
 */
#include "capture/storage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include "platform/open_folder.hpp"
#include "util/private_files.hpp"
#include "util/text.hpp"

namespace murlowen::capture::storage {

namespace fs = std::filesystem;

namespace {

std::string display(const fs::path& path) {
  return util::to_valid_utf8(path.native());
}

// The system's own wording of an error, as a user would read it.
std::string system_text(const std::error_code& ec) {
  return ec.message();
}

// Compares whole path components, so /data/audio2 is not inside /data/audio, while the root itself
// counts as inside. It does not touch the disk: both paths must already have their links and ".."
// resolved.
bool is_inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

constexpr std::string_view kTempPrefix = "murlowen-";

bool is_murlowen_temp_name(const std::string& name) {
  // The length test refuses a bare "murlowen-", because all_of is true for an empty range.
  if (!name.starts_with(kTempPrefix) || name.size() == kTempPrefix.size()) return false;
  return std::all_of(name.begin() + kTempPrefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The start time a recording folder is named by, in epoch milliseconds: its name as an optional
// "+" and decimal digits (up to 128 bits), or the temporary fallback's "murlowen-<digits>".
// Any other name is not a recording, whatever its age.
std::optional<unsigned __int128> name_stamp(const fs::path& name) {
  std::string_view text = name.native();
  if (!util::is_valid_utf8(text)) return std::nullopt;
  if (is_murlowen_temp_name(std::string(text))) {
    text.remove_prefix(kTempPrefix.size());
  } else if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  unsigned __int128 value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before it can happen. With a maximum of 255, value 25 and digit 5 pass,
    // as (255 - 5) / 10 is 25; digit 6 gives 24 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A regular file (links followed) with at least one byte: an empty file is the open segment of a
// capture that crashed or a write that failed, and plays nothing.
bool is_playable(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  // On failure file_size returns the largest possible value, so the size test alone would accept
  // the file.
  const auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

}  // namespace

util::OrderedJson AudioSegments::to_json() const {
  util::OrderedJson out;
  out["sys"] = sys;
  out["mic"] = mic;
  return out;
}

util::OrderedJson StorageStatus::to_json() const {
  util::OrderedJson out;
  out["app_data_dir"] = app_data_dir;
  out["audio_dir"] = audio_dir;
  out["audio_bytes"] = audio_bytes;
  out["database_bytes"] = database_bytes;
  return out;
}

util::Result<void> check_session_folder(const util::Result<fs::path>& app_data_dir,
                                        const fs::path& dir) {
  // The system reads a path only up to its first NUL: what would be checked is not what was asked.
  if (dir.native().find('\0') != std::string::npos) {
    return util::make_error("Not a recording folder: the path holds a NUL character");
  }
  std::error_code ec;
  // Resolving comes before comparing: `<app data>/audio/../x` becomes `<app data>/x` and is
  // refused. The end of the path need not exist, so a deleted session folder can still pass and
  // then lists as empty.
  const fs::path resolved = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (!ec && !resolved.empty()) {
    if (app_data_dir) {
      const fs::path root = fs::weakly_canonical(*app_data_dir / "audio", ec);
      if (!ec && is_inside(root, resolved)) return {};
    }
    std::error_code tmp_ec;
    const fs::path tmp = fs::weakly_canonical(fs::temp_directory_path(tmp_ec), tmp_ec);
    if (!tmp_ec && resolved.parent_path() == tmp &&
        is_murlowen_temp_name(resolved.filename().native())) {
      return {};
    }
  }
  // An unknown data folder still leaves the temporary folder to try; its error is reported only
  // after that fails too.
  if (!app_data_dir) return app_data_dir.error();
  return util::make_error("Not a recording folder: " + display(dir));
}

util::Result<AudioSegments> list_audio_segments(const fs::path& dir) {
  AudioSegments out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  const fs::path sys_joined = dir / "sys.opus";
  const fs::path mic_joined = dir / "mic.opus";
  if (is_playable(sys_joined)) out.sys.push_back(display(sys_joined));
  const bool have_mic = is_playable(mic_joined);
  if (have_mic) out.mic.push_back(display(mic_joined));
  // A playable sys.opus ends the search, so microphone segments are not listed then, even without
  // a mic.opus.
  if (!out.sys.empty()) return out;

  fs::directory_iterator it(dir, ec);
  if (ec) return util::make_error(system_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return util::make_error(system_text(ec));
    const std::string name = util::to_valid_utf8(it->path().filename().native());
    if (name.size() <= 4 || !name.ends_with(".opus") || !is_playable(it->path())) continue;
    if (name.starts_with("sys-")) {
      out.sys.push_back(display(it->path()));
    } else if (!have_mic && name.starts_with("mic-")) {
      out.mic.push_back(display(it->path()));
    }
  }
  // An iterator that fails to advance becomes the end iterator, which also ends the loop. Without
  // this check a partial list would pass for a complete one.
  if (ec) return util::make_error(system_text(ec));
  // Directory order is unspecified. The sort is by text, so sys-10.opus comes before sys-2.opus;
  // numbers follow their value only at equal width.
  std::sort(out.sys.begin(), out.sys.end());
  if (!have_mic) std::sort(out.mic.begin(), out.mic.end());
  return out;
}

// Entries that cannot be measured are skipped and a walk that breaks off returns the sum so far,
// so the figure may be too low. It adds file lengths, not disk blocks.
std::uint64_t dir_size(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return 0;
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  std::uint64_t total = 0;
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (it->symlink_status(entry_ec).type() != fs::file_type::regular || entry_ec) continue;
    const auto size = it->file_size(entry_ec);
    if (!entry_ec) total += size;
  }
  return total;
}

StorageStatus storage_status_inner(const fs::path& app_data_dir) {
  StorageStatus status;
  const fs::path audio = app_data_dir / "audio";
  status.app_data_dir = display(app_data_dir);
  status.audio_dir = display(audio);
  status.audio_bytes = dir_size(audio);
  std::error_code ec;
  const auto db = fs::file_size(app_data_dir / "murlowen.db", ec);
  status.database_bytes = ec ? 0 : db;
  return status;
}

std::optional<std::uint64_t> session_start_ms(const fs::path& name) {
  const auto stamp = name_stamp(name);
  if (!stamp || *stamp > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(*stamp);
}

std::uint64_t retention_cutoff(std::uint64_t now_ms, std::uint64_t retention_days) {
  const std::uint64_t days = std::clamp<std::uint64_t>(retention_days, 1, kMaxRetentionDays);
  const std::uint64_t retention = days * kDayMillis;
  // Avoids unsigned wrap-around: at now_ms 50,000,000 with one day (86,400,000) the cutoff is 0,
  // and no stamp lies below 0. The cap on days keeps the product far within 64 bits.
  return now_ms > retention ? now_ms - retention : 0;
}

util::Result<StorageStatus> cleanup_old_audio(const fs::path& app_data_dir,
                                              std::uint64_t retention_days, std::uint64_t now_ms) {
  const fs::path audio = app_data_dir / "audio";
  const std::uint64_t cutoff = retention_cutoff(now_ms, retention_days);
  std::error_code ec;
  fs::directory_iterator it(audio, ec);
  if (!ec) {
    // Paths are collected first, because deleting entries while iterating leaves it unspecified
    // what the iterator still sees.
    std::vector<fs::path> expired;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code entry_ec;
      // A link is never followed: its target may lie anywhere.
      if (it->symlink_status(entry_ec).type() != fs::file_type::directory || entry_ec) continue;
      const auto stamp = name_stamp(it->path().filename());
      // The comparison is strict, so a folder stamped exactly at the cutoff stays. It runs at 128
      // bits: a number too large for session_start_ms is still read here and is kept, being later
      // than any cutoff.
      if (stamp && *stamp < cutoff) expired.push_back(it->path());
    }
    for (const auto& folder : expired) {
      std::error_code remove_ec;
      // The first failure ends the clean-up with an error. Folders removed before it stay removed,
      // and a later run finds only what is left.
      fs::remove_all(folder, remove_ec);
      if (remove_ec) {
        return util::make_error(
            fmt::format("remove {}: {}", display(folder), system_text(remove_ec)));
      }
    }
  }
  return storage_status_inner(app_data_dir);
}

util::Result<void> open_storage_folder(const fs::path& app_data_dir) {
  if (auto created = util::create_private_dirs(app_data_dir); !created) {
    return util::make_error("create app data dir: " + created.error().cause());
  }
  if (auto opened = platform::open_folder(app_data_dir); !opened) {
    return util::make_error("open file manager: " + opened.error().message());
  }
  return {};
}

}  // namespace murlowen::capture::storage
