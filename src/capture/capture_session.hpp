#pragma once
// A running meeting capture, as held in the application state's capture slot: its stop flag,
// the capture thread and the two transcription sessions.
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "app_handle.hpp"
#include "capture/capture_deps.hpp"
#include "capture/capture_stats.hpp"
#include "capture/running_capture.hpp"
#include "util/result.hpp"

namespace murlowen {
namespace commands {
class CommandTable;
}
}  // namespace murlowen

namespace murlowen::capture {

class FinalsKeeper;

class CaptureSession {
 public:
  CaptureSession(std::shared_ptr<std::atomic<bool>> stop, std::thread capture_thread,
                 std::future<util::Result<CaptureStats>> result,
                 std::unique_ptr<SttSessionHandle> sys_stt,
                 std::unique_ptr<SttSessionHandle> mic_stt,
                 std::shared_ptr<FinalsKeeper> keeper = nullptr, CaptureInfo info = {});
  // A session dropped without a stop (the application ending) still stops and finishes, so the
  // recording is finalized and joined.
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  void request_stop() { stop_->store(true); }
  // Waits for the capture thread, then ends both transcription sessions. Call once.
  util::Result<CaptureStats> finish();

  const CaptureInfo& info() const { return info_; }
  // What the transcription sessions emit through, with the finals sent so far.
  std::shared_ptr<const FinalsKeeper> keeper() const { return keeper_; }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread capture_thread_;
  std::future<util::Result<CaptureStats>> result_;
  // What the transcription sessions emit through; it outlives them.
  std::shared_ptr<FinalsKeeper> keeper_;
  CaptureInfo info_;
  std::unique_ptr<SttSessionHandle> sys_stt_;
  std::unique_ptr<SttSessionHandle> mic_stt_;
  bool finished_ = false;
};

// The folder of a capture started at `start_ms`: <app data>/audio/<ms>, or murlowen-<ms> in the
// temporary folder when the application data folder is unknown.
std::filesystem::path session_folder(const util::Result<std::filesystem::path>& app_data_dir,
                                     std::uint64_t start_ms);

// Starts the transcription sessions and the capture thread. Called with the capture slot locked.
std::unique_ptr<CaptureSession> spawn_capture(AppHandle& app, const CaptureDeps& deps, bool byok,
                                              stt::SttLanguage mic_language,
                                              stt::SttLanguage sys_language);

// start_capture and stop_capture over the given neighbours.
void bind_capture_commands(commands::CommandTable& table, CaptureDeps deps);

}  // namespace murlowen::capture
