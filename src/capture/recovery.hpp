#pragma once
// Recordings that a capture left behind without a stored meeting, because the program ended while
// it recorded (a crash, kill -9, a power cut, a quit that ran out of time). The next start joins
// them and hands them to the page with the transcript kept beside them, and the page stores each
// as a meeting, so no recording stays orphaned in the audio folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/capture_stats.hpp"
#include "capture/kept_finals.hpp"
#include "util/json.hpp"

namespace murlowen::capture::recovery {

struct LeftRecording {
  std::uint64_t started_at = 0;   // epoch milliseconds, from the folder's name
  CaptureStats stats;             // the figures the joined files give
  std::vector<KeptFinal> finals;  // the transcript the page had been shown
  util::OrderedJson to_json() const;
};

// The session folders in `<app data>/audio` that hold audio, that no stored meeting names
// (`known`: the stored meetings' audio folders) and that no running capture holds (FolderLock).
// Each is joined again from its segments. Links, folders not named as recordings and folders
// without any audio are left alone.
std::vector<LeftRecording> recover_left_recordings(const std::filesystem::path& app_data_dir,
                                                   const std::vector<std::string>& known);

}  // namespace murlowen::capture::recovery
