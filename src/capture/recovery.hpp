#pragma once
// Recordings that a capture left behind without a stored meeting, because the program ended while
// it recorded (a crash, kill -9, a power cut, a quit that ran out of time). The next start joins
// them and hands them to the page with the transcript kept beside them, and the page stores each
// as a meeting, so no recording stays orphaned in the audio folder.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "capture/capture_stats.hpp"
#include "capture/folder_lock.hpp"
#include "capture/kept_finals.hpp"
#include "util/json.hpp"

namespace murlowen::capture::recovery {

struct LeftRecording {
  std::uint64_t started_at = 0;   // epoch milliseconds, from the folder's name
  CaptureStats stats;             // the figures the joined files give
  std::vector<KeptFinal> finals;  // the transcript the page had been shown
  // A stored meeting's recording whose join had failed and succeeded only now: the page updates
  // that meeting's figures instead of storing a new one.
  bool rejoined = false;
  util::OrderedJson to_json() const;
};

// The folders handed to the page, by their `audio_dir`, each locked until the page has stored its
// meeting: another copy of the program on the same home meanwhile leaves them alone.
using HeldFolders = std::map<std::string, FolderLock>;

// The session folders in `<app data>/audio` that hold audio, that no stored meeting names
// (`known`: the stored meetings' audio folders), that no running capture or other copy holds
// (FolderLock) and that no copy has stored yet. Each is joined again from its segments and its
// lock kept in `held`. Links, folders not named as recordings and folders without any segment are
// left alone; a folder whose segments hold no playable audio (empty ones too) is set aside under
// another name.
// A stored meeting's folder whose join had failed is joined again and reported as `rejoined`.
std::vector<LeftRecording> recover_left_recordings(const std::filesystem::path& app_data_dir,
                                                   const std::vector<std::string>& known,
                                                   HeldFolders& held);

// The page has stored the meetings of `dirs`: each held folder is marked as stored, so no copy
// offers it again, and its lock dropped. Folders not handed out are left alone. A folder that
// cannot be marked stays held, so nobody offers it again while this copy runs.
void mark_stored(HeldFolders& held, const std::vector<std::string>& dirs);

}  // namespace murlowen::capture::recovery
