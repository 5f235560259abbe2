#pragma once
// The body of one meeting capture: system audio from the capture service and the microphone from
// the sidecar, each into its own segment encoder and, as copies, to transcription; the memory log
// and the silence report beside them; then the ordered shutdown, the joined files and the
// statistics.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "capture/audio_level.hpp"
#include "capture/capture_stats.hpp"
#include "capture/mic_supervisor.hpp"
#include "capture/system_audio_source.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace murlowen {
class AppHandle;
}

namespace murlowen::capture::system_audio {

struct CaptureSources {
  system_audio_source::Service& service;
  mic_avengine::MicStarter start_mic;
  mic_avengine::MicRestartPolicy mic_restart = {};
};

// Runs until `stop` is set. The error's outermost text names the step that failed.
util::Result<CaptureStats> capture_dual_to_opus(
    CaptureSources sources, std::shared_ptr<std::atomic<bool>> stop,
    const std::filesystem::path& sys_base, const std::filesystem::path& mic_base,
    const std::filesystem::path& rss_path, std::optional<util::Sender<std::vector<float>>> sys_stt,
    std::optional<util::Sender<std::vector<float>>> mic_stt, AppHandle& app);

}  // namespace murlowen::capture::system_audio
