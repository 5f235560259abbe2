#include "capture/meeting_capture.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "app_handle.hpp"
#include "capture/drift.hpp"
#include "capture/encoding.hpp"
#include "capture/mic_supervisor.hpp"
#include "capture/remux.hpp"
#include "capture/rss.hpp"
#include "capture/silence.hpp"
#include "capture/system_audio.hpp"
#include "capture/worker_thread.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace murlowen::capture::system_audio {

namespace fs = std::filesystem;

namespace {

using Block = std::vector<float>;
using encoding::EncoderRun;
using RssResult = util::Result<rss::RssStats>;

// The sidecar is restarted whenever it dies during the meeting; when it cannot start at all, the
// meeting goes on without a microphone.
std::unique_ptr<mic_avengine::MicSupervisor> start_sidecar(
    const CaptureSources& sources, const util::Sender<Block>& mic_tx,
    const std::optional<util::Sender<Block>>& mic_stt, std::shared_ptr<const AudioLevel> level,
    std::shared_ptr<std::atomic<bool>> stop) {
  auto started = mic_avengine::MicSupervisor::start(
      sources.start_mic, mic_tx, mic_stt, std::move(level), std::move(stop), sources.mic_restart);
  if (started) return std::move(*started);
  util::log_err(fmt::format("[mic engine] start failed: {}", started.error().message()));
  return nullptr;
}

// Joins one encoder. A dead encoder ends the capture with `panicked`; a failed one leaves what it
// wrote and its failure, under `failed`, in `failures`.
util::Result<encoding::EncodingStats> joined_encoder(WorkerThread<EncoderRun>& worker,
                                                     const char* panicked, const char* failed,
                                                     std::vector<std::string>& failures) {
  auto run = worker.join();
  if (!run) return util::make_error(panicked);
  if (run->failure) failures.push_back(std::move(*run->failure).context(failed).chain());
  return run->stats;
}

// What the side threads handed back at the shutdown.
struct Finished {
  encoding::EncodingStats sys;
  encoding::EncodingStats mic;
  rss::RssStats rss;
};

// Joins the encoders, the memory log and the silence report, in that order. A dead thread ends the
// capture with its text; the threads not yet joined are left to finish on their own.
util::Result<Finished> join_side_threads(WorkerThread<EncoderRun>& sys_encoder,
                                         WorkerThread<EncoderRun>& mic_encoder,
                                         WorkerThread<RssResult>& rss_log,
                                         WorkerThread<bool>& silence_report,
                                         std::vector<std::string>& failures) {
  // An encoder that could not write (a full disk) does not cost the meeting: what it wrote is
  // joined and counted, and the statistics say why the rest is missing.
  auto sys_stats = joined_encoder(sys_encoder, "System audio encoder worker panicked",
                                  "System audio encoder worker failed", failures);
  if (!sys_stats) return std::move(sys_stats).error();
  auto mic_stats = joined_encoder(mic_encoder, "Microphone encoder worker panicked",
                                  "Microphone encoder worker failed", failures);
  if (!mic_stats) return std::move(mic_stats).error();
  auto rss_stats = rss_log.join();
  if (!rss_stats) return util::make_error("RSS sampler worker panicked");
  if (!*rss_stats) {
    // The memory log is a diagnostic: without it the recording is still whole.
    util::log_err(
        fmt::format("[capture] RSS sampler worker failed: {}", rss_stats->error().chain()));
    *rss_stats = rss::RssStats{};
  }
  if (!silence_report.join()) return util::make_error("DRM emit thread panicked");
  return Finished{*sys_stats, *mic_stats, std::move(**rss_stats)};
}

// Once every other thread has stopped: the figures of both sources, the joined files beside the
// segments, and what the failures left missing.
CaptureStats collect_stats(SharedAccumulator& sys_accumulator, SharedAccumulator& mic_accumulator,
                           silence::SharedDetector& detector, const Finished& finished,
                           const fs::path& sys_base, std::vector<std::string> failures) {
  const auto& sys_stats = finished.sys;
  const auto& mic_stats = finished.mic;
  CaptureStats stats;
  {
    std::scoped_lock lock(sys_accumulator.mutex, mic_accumulator.mutex);
    util::log_out(fmt::format("Murlowen encoded {} sys frames ({:.1f}s), {} mic frames ({:.1f}s)",
                              sys_stats.samples, static_cast<double>(sys_stats.samples) / 48000.0,
                              mic_stats.samples, static_cast<double>(mic_stats.samples) / 48000.0));
    stats.drift = compute_drift(sys_accumulator.value.stamps, mic_accumulator.value.stamps);
    {
      std::lock_guard lock_detector(detector.mutex);
      stats.peak_system_dbfs = detector.detector.peak_dbfs;
      stats.drm_detected = detector.detector.drm_blocked();
    }
    stats.buffers_received = sys_accumulator.value.buffers;
    stats.mic_buffers_received = mic_accumulator.value.buffers;
    if (sys_base.has_parent_path()) {
      const fs::path folder = sys_base.parent_path();
      stats.audio_dir = util::to_valid_utf8(folder.native());
      for (const char* stem : {"sys", "mic"}) encoding::remux_or_keep_segments(folder, stem);
    }
  }
  stats.frames_written = sys_stats.samples;
  stats.seconds_captured = static_cast<double>(sys_stats.samples) / 48000.0;
  stats.mic_frames_written = mic_stats.samples;
  stats.mic_seconds_captured = static_cast<double>(mic_stats.samples) / 48000.0;
  stats.system_segments_written = sys_stats.segments;
  stats.system_bytes_written = sys_stats.bytes;
  stats.mic_segments_written = mic_stats.segments;
  stats.mic_bytes_written = mic_stats.bytes;
  stats.rss = finished.rss;
  if (!failures.empty()) {
    std::string text;
    for (const auto& failure : failures) text += (text.empty() ? "" : "; ") + failure;
    util::log_err(fmt::format("[capture] recording incomplete: {}", text));
    stats.error = std::move(text);
  }
  return stats;
}

}  // namespace

util::Result<CaptureStats> capture_dual_to_opus(
    CaptureSources sources, std::shared_ptr<std::atomic<bool>> stop, const fs::path& sys_base,
    const fs::path& mic_base, const fs::path& rss_path, std::optional<util::Sender<Block>> sys_stt,
    std::optional<util::Sender<Block>> mic_stt, AppHandle& app) {
  auto prepared = SystemAudioStream::prepare(sources.service);
  if (!prepared) return std::move(prepared).error();
  SystemAudioStream system = std::move(*prepared);

  auto [sys_tx, sys_rx] = util::channel<Block>();
  auto [mic_tx, mic_rx] = util::channel<Block>();
  auto sys_accumulator = std::make_shared<SharedAccumulator>();
  // The microphone comes from the sidecar, never from the stream: its accumulator stays empty, so
  // its buffer count and the drift are zero.
  auto mic_accumulator = std::make_shared<SharedAccumulator>();
  auto detector = std::make_shared<silence::SharedDetector>();
  auto level = std::make_shared<AudioLevel>();
  auto rss_stop = std::make_shared<std::atomic<bool>>(false);
  auto silence_stop = std::make_shared<std::atomic<bool>>(false);
  auto sidecar_stop = std::make_shared<std::atomic<bool>>(false);

  auto system_sink = std::make_unique<SystemAudioSink>(
      std::move(sys_tx), std::move(sys_stt), sys_accumulator,
      [detector](std::span<const float> block) {
        std::lock_guard lock(detector->mutex);
        detector->detector.observe(block);
      },
      level);

  WorkerThread<EncoderRun> sys_encoder(
      [rx = std::make_shared<util::Receiver<Block>>(std::move(sys_rx)), sys_base]() mutable {
        return encoding::run_encoder(std::move(*rx), sys_base, "sys");
      });
  WorkerThread<EncoderRun> mic_encoder(
      [rx = std::make_shared<util::Receiver<Block>>(std::move(mic_rx)), mic_base]() mutable {
        return encoding::run_encoder(std::move(*rx), mic_base, "mic");
      });
  WorkerThread<RssResult> rss_log(
      [rss_path, rss_stop] { return rss::rss_sampler(rss_path, *rss_stop); });
  WorkerThread<bool> silence_report([&app, silence_stop, detector] {
    silence::silence_report_worker(app, *silence_stop, *detector);
    return true;
  });

  auto sidecar = start_sidecar(sources, mic_tx, mic_stt, level, sidecar_stop);

  // When the stream cannot start or stop: end the side threads and every sender so the
  // encoders finalize what they have, and give up without joining any segments.
  auto abandon = [&](util::Error error) -> util::Result<CaptureStats> {
    rss_stop->store(true);
    silence_stop->store(true);
    sidecar_stop->store(true);
    system.release();
    sidecar.reset();
    mic_tx.reset();
    mic_stt.reset();
    return error;
  };

  if (auto started = system.start(std::move(system_sink)); !started) {
    return abandon(std::move(started).error());
  }
  util::log_out("Murlowen is listening until stopped...");
  while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  if (auto stopped = system.stop(); !stopped) return abandon(std::move(stopped).error());
  rss_stop->store(true);
  silence_stop->store(true);
  sidecar_stop->store(true);
  util::log_out("Murlowen has finished listening.");
  system.release();
  sidecar.reset();
  mic_tx.reset();
  mic_stt.reset();

  std::vector<std::string> failures;
  auto finished = join_side_threads(sys_encoder, mic_encoder, rss_log, silence_report, failures);
  if (!finished) return std::move(finished).error();
  return collect_stats(*sys_accumulator, *mic_accumulator, *detector, *finished, sys_base,
                       std::move(failures));
}

}  // namespace murlowen::capture::system_audio
