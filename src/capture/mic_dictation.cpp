/*
 * Runs a dictation's microphone on its own thread and tells the caller whether it started. start
 * launches microphone_thread and blocks until that sends its status or the status channel closes.
 * The thread tries the sidecar, then the platform input, and keeps the one that started until the
 * shared stop flag is set. A second thread counts voiced blocks and ends when the last block
 * sender is dropped, so the order in which senders and threads go away matters.
 */
#include "capture/mic_dictation.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <variant>

#include "capture/mic.hpp"
#include "capture/voice_activity.hpp"
#include "util/log.hpp"

namespace murlowen::capture::mic_dictation {

namespace {

using namespace std::chrono_literals;

// Exactly one status per start: nothing for success, else the error text.
using Status = std::optional<std::string>;
using Source = std::variant<mic_avengine::MicEngineStream, std::unique_ptr<mic::InputStream>>;

void microphone_thread(MicSources sources, AudioSender transcription, util::Sender<Status> status,
                       std::shared_ptr<std::atomic<bool>> stop,
                       std::shared_ptr<std::atomic<std::uint32_t>> voiced) {
  auto [tx, rx] = util::channel<std::vector<float>>();
  std::jthread voice_activity(count_voiced_blocks, std::move(rx), voiced);
  // Declared after the voice-activity thread so they are gone before it is joined: it ends when
  // the last block sender does.
  AudioSender blocks = std::move(tx);
  std::optional<Source> source;
  // Nothing writes this level during a dictation, so the sidecar's echo gate stays open.
  const auto level = std::make_shared<const AudioLevel>();

  // Both senders are passed as copies, because the platform input needs them if the sidecar does
  // not start.
  auto sidecar = sources.sidecar(blocks, transcription, level, stop);
  if (sidecar) {
    source.emplace(std::move(*sidecar));
  } else {
    const std::string line = fmt::format(
        "[dictation mic] sidecar unavailable ({}); falling back to the platform audio input "
        "({})",
        sidecar.error().chain(), mic::kShortTag);
    util::log_err(line);
    auto platform = sources.platform(blocks, std::move(transcription), stop);
    if (!platform) {
      status.send(fmt::format("mic capture failed (sidecar: {}; {}: {})", sidecar.error().chain(),
                              mic::kShortTag, platform.error().chain()));
      return;
    }
    source.emplace(std::move(*platform));
  }
  // The source holds its own senders now.
  transcription.reset();
  // A sender kept here would hold the block channel open after the source has gone.
  blocks.reset();
  status.send(Status{});
  status.reset();

  while (!stop->load()) std::this_thread::sleep_for(50ms);
  // Stopping the source drops its block sender, which ends the voice-activity thread.
  source.reset();
}

}  // namespace

MicSources default_sources() {
  MicSources sources;
  sources.sidecar = [](AudioSender consumer, std::optional<AudioSender> transcription,
                       std::shared_ptr<const AudioLevel> level,
                       std::shared_ptr<std::atomic<bool>> stop) {
    return mic_avengine::start(std::move(consumer), std::move(transcription), std::move(level),
                               std::move(stop));
  };
  sources.platform = [](AudioSender consumer, std::optional<AudioSender> transcription,
                        std::shared_ptr<std::atomic<bool>> stop) {
    return mic::start(std::move(consumer), std::move(transcription), std::move(stop));
  };
  return sources;
}

MicSources default_sources(mic_avengine::SidecarSearch search) {
  MicSources sources = default_sources();
  // The stored search is handed on without being moved from, so this function can be called more
  // than once.
  sources.sidecar = [search = std::move(search)](AudioSender consumer,
                                                 std::optional<AudioSender> transcription,
                                                 std::shared_ptr<const AudioLevel> level,
                                                 std::shared_ptr<std::atomic<bool>> stop) {
    return mic_avengine::start(search, std::move(consumer), std::move(transcription),
                               std::move(level), std::move(stop));
  };
  return sources;
}

MicOnlyCapture::MicOnlyCapture(std::shared_ptr<std::atomic<bool>> stop,
                               std::shared_ptr<std::atomic<std::uint32_t>> voiced_frames,
                               std::thread thread)
    : stop_(std::move(stop)),
      voiced_frames_(std::move(voiced_frames)),
      thread_(std::move(thread)) {}

// The capture held so far is stopped and joined first, because replacing a joinable std::thread
// ends the program.
MicOnlyCapture& MicOnlyCapture::operator=(MicOnlyCapture&& other) noexcept {
  if (this != &other) {
    stop_and_join();
    stop_ = std::move(other.stop_);
    voiced_frames_ = std::move(other.voiced_frames_);
    thread_ = std::exchange(other.thread_, std::nullopt);
  }
  return *this;
}

MicOnlyCapture::~MicOnlyCapture() {
  stop_and_join();
}

// The flag has to be set before the join: the microphone thread loops until it sees it, looking
// every 50 ms. A moved-from handle has a null flag and no joinable thread, which is why both are
// tested.
void MicOnlyCapture::stop_and_join() {
  if (stop_) stop_->store(true);
  if (thread_ && thread_->joinable()) thread_->join();
  thread_.reset();
}

util::Result<MicOnlyCapture> start(AudioSender transcription, const MicSources& sources) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto voiced = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto [status_tx, status_rx] = util::channel<Status>();
  // The thread gets its own copy of the sources, since the caller's may not live as long. The
  // status sender moves in with it, so the channel closes when the thread's work ends and recv
  // below does not wait forever.
  std::thread thread([sources, transcription = std::move(transcription),
                      status_tx = std::move(status_tx), stop, voiced]() mutable {
    // A failure of the thread is not reported further: the caller sees the status channel close.
    try {
      microphone_thread(std::move(sources), std::move(transcription), std::move(status_tx), stop,
                        voiced);
    } catch (...) {
    }
  });
  auto status = status_rx.recv();
  // An empty outer optional means the channel closed without a report; a filled inner one holds
  // the error text. Either way the thread is finishing by itself, and it must be joined because
  // destroying a joinable std::thread ends the program.
  if (!status || *status) {
    thread.join();
    if (!status) return util::make_error("mic capture thread exited before reporting status");
    return util::make_error(std::move(**status));
  }
  return MicOnlyCapture(std::move(stop), std::move(voiced), std::move(thread));
}

util::Result<MicOnlyCapture> start(AudioSender transcription) {
  return start(std::move(transcription), default_sources());
}

}  // namespace murlowen::capture::mic_dictation
