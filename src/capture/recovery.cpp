#include "capture/recovery.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>

#include "capture/encoding.hpp"
#include "capture/folder_lock.hpp"
#include "capture/remux.hpp"
#include "capture/storage.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace murlowen::capture::recovery {

namespace fs = std::filesystem;

namespace {

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

// Written into a recovered folder once the page has stored its meeting: a copy of the program whose
// list of meetings was read before that still knows not to offer it again.
constexpr const char* kStoredMark = ".stored";
constexpr const char* kStems[] = {"sys", "mic"};

// Any file of a recording, empty segments included: a capture killed in its first second leaves
// only empty ones.
bool has_recording_files(const fs::path& folder) {
  const auto listed = storage::list_audio_segments(folder);
  if (listed && (!listed->sys.empty() || !listed->mic.empty())) return true;
  for (const char* stem : kStems) {
    if (encoding::count_segments(folder, stem).segments > 0) return true;
  }
  return false;
}

// Whether any segment holds a packet of audio. Junk, or a segment cut off before its first
// complete audio page, holds none.
bool has_playable_audio(const fs::path& folder) {
  for (const char* stem : kStems) {
    if (encoding::count_segments(folder, stem).packets > 0) return true;
  }
  return false;
}

// A stem already joined is counted from its segments rather than written again.
encoding::JoinedStream stream_of(const fs::path& folder, const char* stem) {
  return encoding::awaits_join(folder, stem) ? encoding::remux_or_keep_segments(folder, stem)
                                             : encoding::count_segments(folder, stem);
}

CaptureStats stats_of(const fs::path& folder) {
  const auto sys = stream_of(folder, "sys");
  const auto mic = stream_of(folder, "mic");
  CaptureStats stats;
  stats.frames_written = sys.samples;
  stats.seconds_captured = static_cast<double>(stats.frames_written) / 48000.0;
  stats.mic_frames_written = mic.samples;
  stats.mic_seconds_captured = static_cast<double>(stats.mic_frames_written) / 48000.0;
  stats.system_segments_written = sys.segments;
  stats.system_bytes_written = sys.bytes;
  stats.mic_segments_written = mic.segments;
  stats.mic_bytes_written = mic.bytes;
  stats.rss.log_path = util::to_valid_utf8((folder / "rss.log").native());
  stats.audio_dir = util::to_valid_utf8(folder.native());
  return stats;
}

bool awaits_any_join(const fs::path& folder) {
  for (const char* stem : kStems) {
    if (encoding::awaits_join(folder, stem)) return true;
  }
  return false;
}

// A stored meeting's folder whose join failed before (a full disk), which still awaits its join:
// joined now when it can be.
std::optional<CaptureStats> join_again(const fs::path& folder) {
  util::log_out(fmt::format("[capture] recording not joined yet, joining it again: {}",
                            util::to_valid_utf8(folder.native())));
  CaptureStats stats = stats_of(folder);
  for (const char* stem : kStems) {
    if (encoding::awaits_join(folder, stem)) return std::nullopt;  // logged by the join
  }
  return stats;
}

// The folder's lock: the one this copy kept for a page that asked before (a page loaded again
// after its web process died), else a new one when nobody holds it.
std::optional<FolderLock> take_lock(const fs::path& folder, HeldFolders& held) {
  const auto kept = held.find(util::to_valid_utf8(folder.native()));
  if (kept == held.end()) return FolderLock::try_lock(folder);
  FolderLock lock = std::move(kept->second);
  held.erase(kept);
  return lock;
}

// Moved beside the recordings under a name that is not a recording's, so it is never offered or
// cleaned up, and nothing in it is lost.
void set_aside(const fs::path& folder) {
  const std::string name = util::to_valid_utf8(folder.filename().native());
  std::error_code ec;
  fs::path target;
  for (int n = 0; n < 100; ++n) {
    target = folder.parent_path() /
             (n == 0 ? name + ".unplayable" : fmt::format("{}.unplayable-{}", name, n));
    if (!fs::exists(target, ec) && !ec) break;
  }
  fs::rename(folder, target, ec);
  if (ec) {
    util::log_err(fmt::format("[capture] recording without playable audio left in place: {}: {}",
                              util::to_valid_utf8(folder.native()), ec.message()));
    return;
  }
  util::log_out(fmt::format("[capture] recording without playable audio set aside: {} → {}",
                            util::to_valid_utf8(folder.native()),
                            util::to_valid_utf8(target.native())));
}

}  // namespace

util::OrderedJson LeftRecording::to_json() const {
  util::OrderedJson out;
  out["started_at"] = started_at;
  out["stats"] = stats.to_json();
  out["finals"] = util::OrderedJson::array();
  for (const auto& final : finals) out["finals"].push_back(final.to_json());
  if (rejoined) out["rejoined"] = true;
  return out;
}

std::vector<LeftRecording> recover_left_recordings(const fs::path& app_data_dir,
                                                   const std::vector<std::string>& known,
                                                   HeldFolders& held) {
  std::set<fs::path> stored;
  for (const auto& dir : known) {
    if (!dir.empty()) stored.insert(canonical_or_same(dir));
  }
  std::vector<LeftRecording> found;
  std::error_code ec;
  fs::directory_iterator it(app_data_dir / "audio", ec);
  if (ec) return found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // A link is never followed: its target may lie anywhere.
    if (it->symlink_status(entry_ec).type() != fs::file_type::directory || entry_ec) continue;
    const fs::path folder = it->path();
    const auto started_at = storage::session_start_ms(folder.filename());
    if (!started_at) continue;
    // Taken before anything is looked at and, for a folder handed out, kept until the page has
    // stored it: a capture still writing, or another copy of the program recovering the same
    // home, holds it, and is left alone.
    const bool known_folder = stored.contains(canonical_or_same(folder));
    if (known_folder && !awaits_any_join(folder)) continue;  // a stored meeting, joined
    auto lock = take_lock(folder, held);
    if (!lock) continue;
    if (known_folder) {
      if (auto stats = join_again(folder))
        found.push_back({*started_at, std::move(*stats), {}, true});
      continue;
    }
    if (fs::exists(folder / kStoredMark, entry_ec) || !has_recording_files(folder)) continue;
    if (!has_playable_audio(folder)) {
      set_aside(folder);
      continue;
    }
    LeftRecording left{*started_at, stats_of(folder), read_kept_finals(folder)};
    util::log_out(fmt::format(
        "[capture] recording left without a meeting: {} ({:.1f}s system audio, {:.1f}s mic)",
        left.stats.audio_dir, left.stats.seconds_captured, left.stats.mic_seconds_captured));
    held.insert_or_assign(left.stats.audio_dir, std::move(*lock));
    found.push_back(std::move(left));
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.started_at < b.started_at; });
  return found;
}

void mark_stored(HeldFolders& held, const std::vector<std::string>& dirs) {
  for (const auto& dir : dirs) {
    const auto it = held.find(dir);
    if (it == held.end()) continue;
    util::UniqueFd mark(
        ::open((fs::path(dir) / kStoredMark).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!mark.valid()) {
      util::log_err(fmt::format("[capture] recovered recording not marked as stored: {}: {}", dir,
                                std::strerror(errno)));
      continue;
    }
    held.erase(it);
  }
}

}  // namespace murlowen::capture::recovery
