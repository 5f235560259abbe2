#pragma once
// The meeting's microphone kept alive: the sidecar is started once, and whenever it dies during the
// meeting it is started again after a back-off, so a crash costs seconds of microphone rather than
// the rest of the meeting. Each death and each restart is one "[mic engine] …" line on standard
// error. A sidecar that refuses to run (no microphone to record) is tried again at the longest
// back-off, so a microphone plugged in later is picked up.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "capture/audio_level.hpp"
#include "capture/mic_avengine.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace murlowen::capture::mic_avengine {

// Starts the microphone (the sidecar in the application).
using MicStarter = std::function<util::Result<mic_avengine::MicEngineStream>(
    util::Sender<std::vector<float>> consumer,
    std::optional<util::Sender<std::vector<float>>> transcription,
    std::shared_ptr<const AudioLevel> system_level, std::shared_ptr<std::atomic<bool>> stop)>;

struct MicRestartPolicy {
  std::chrono::milliseconds first_delay{500};  // doubled after each restart or failed try in a row
  std::chrono::milliseconds max_delay{30'000};
  std::chrono::milliseconds steady{30'000};  // a sidecar that ran this long starts over at first
  std::chrono::milliseconds poll{100};       // how often the child is looked at
};

class MicSupervisor {
 public:
  // Starts the microphone through `starter`; fails as the first start fails (the capture then
  // records without a microphone). The senders are kept for the restarts until destruction.
  static util::Result<std::unique_ptr<MicSupervisor>> start(
      MicStarter starter, util::Sender<std::vector<float>> consumer,
      std::optional<util::Sender<std::vector<float>>> transcription,
      std::shared_ptr<const AudioLevel> system_level, std::shared_ptr<std::atomic<bool>> stop,
      MicRestartPolicy policy = {});

  // Stops watching, then releases the running sidecar (kill, wait, join its reader) and the
  // senders.
  ~MicSupervisor();
  MicSupervisor(const MicSupervisor&) = delete;
  MicSupervisor& operator=(const MicSupervisor&) = delete;

  // Sidecars started so far, the first included.
  unsigned starts() const { return starts_.load(); }

 private:
  MicSupervisor(MicStarter starter, util::Sender<std::vector<float>> consumer,
                std::optional<util::Sender<std::vector<float>>> transcription,
                std::shared_ptr<const AudioLevel> system_level,
                std::shared_ptr<std::atomic<bool>> stop, MicRestartPolicy policy,
                mic_avengine::MicEngineStream first);
  void watch(std::stop_token stop);
  // Starts the next sidecar after `delay`, and after each failure waits again, longer (`delay`
  // grows with every try); false when asked to stop or the capture is ending.
  bool restart(std::stop_token& stop, std::chrono::milliseconds& delay);
  // Sleeps for `delay` unless asked to stop; false when asked.
  bool pause(std::stop_token& stop, std::chrono::milliseconds delay);

  MicStarter starter_;
  util::Sender<std::vector<float>> consumer_;
  std::optional<util::Sender<std::vector<float>>> transcription_;
  std::shared_ptr<const AudioLevel> system_level_;
  std::shared_ptr<std::atomic<bool>> stop_;
  MicRestartPolicy policy_;
  std::atomic<unsigned> starts_{1};
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<mic_avengine::MicEngineStream> stream_;  // touched by the watcher only; set
                                                         // except while restarting
  std::jthread watcher_;                                 // last: started when all else is set
};

}  // namespace murlowen::capture::mic_avengine
