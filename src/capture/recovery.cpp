#include "capture/recovery.hpp"

#include <fmt/format.h>

#include <algorithm>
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

bool has_audio(const fs::path& folder) {
  const auto listed = storage::list_audio_segments(folder);
  return listed && (!listed->sys.empty() || !listed->mic.empty());
}

CaptureStats stats_of(const fs::path& folder) {
  const auto sys = encoding::remux_or_keep_segments(folder, "sys");
  const auto mic = encoding::remux_or_keep_segments(folder, "mic");
  CaptureStats stats;
  stats.frames_written = sys.packets * encoding::kFrameSamples;
  stats.seconds_captured = static_cast<double>(stats.frames_written) / 48000.0;
  stats.mic_frames_written = mic.packets * encoding::kFrameSamples;
  stats.mic_seconds_captured = static_cast<double>(stats.mic_frames_written) / 48000.0;
  stats.system_segments_written = sys.segments;
  stats.system_bytes_written = sys.bytes;
  stats.mic_segments_written = mic.segments;
  stats.mic_bytes_written = mic.bytes;
  stats.rss.log_path = util::to_valid_utf8((folder / "rss.log").native());
  stats.audio_dir = util::to_valid_utf8(folder.native());
  return stats;
}

}  // namespace

util::OrderedJson LeftRecording::to_json() const {
  util::OrderedJson out;
  out["started_at"] = started_at;
  out["stats"] = stats.to_json();
  out["finals"] = util::OrderedJson::array();
  for (const auto& final : finals) out["finals"].push_back(final.to_json());
  return out;
}

std::vector<LeftRecording> recover_left_recordings(const fs::path& app_data_dir,
                                                   const std::vector<std::string>& known) {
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
    if (!started_at || stored.contains(canonical_or_same(folder))) continue;
    // Held while it is joined, so a second copy of the program starting meanwhile leaves it alone.
    const auto unheld = FolderLock::try_lock(folder);
    if (!unheld || !has_audio(folder)) continue;
    LeftRecording left{*started_at, stats_of(folder), read_kept_finals(folder)};
    util::log_out(fmt::format(
        "[capture] recording left without a meeting: {} ({:.1f}s system audio, {:.1f}s mic)",
        left.stats.audio_dir, left.stats.seconds_captured, left.stats.mic_seconds_captured));
    found.push_back(std::move(left));
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.started_at < b.started_at; });
  return found;
}

}  // namespace murlowen::capture::recovery
