/*
 * Keeps a sidecar running by polling for its exit on a watcher thread and starting a new one after
 * a growing delay. The supervisor holds its own senders and gives each start a copy, so the
 * channels stay open while no child runs. After construction the watcher alone uses stream_,
 * without a lock, until the destructor has joined it. The mutex serves only the interruptible
 * wait.
 */
#include "capture/mic_supervisor.hpp"

#include <sys/wait.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "util/log.hpp"

namespace murlowen::capture::mic_avengine {

namespace {

void log(const std::string& text) {
  util::log_err("[mic engine] " + text);
}

// Splits a raw waitpid status. On Linux, 256 reads as exit status 1 and 9 as signal 9.
std::string describe(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
  return fmt::format("wait status {}", status);
}

double seconds(std::chrono::milliseconds d) {
  return static_cast<double>(d.count()) / 1000.0;
}

}  // namespace

util::Result<std::unique_ptr<MicSupervisor>> MicSupervisor::start(
    MicStarter starter, util::Sender<std::vector<float>> consumer,
    std::optional<util::Sender<std::vector<float>>> transcription,
    std::shared_ptr<const AudioLevel> system_level, std::shared_ptr<std::atomic<bool>> stop,
    MicRestartPolicy policy) {
  // A failure of this first start goes straight to the caller and is not retried.
  auto first = starter(consumer, transcription, system_level, stop);
  if (!first) return std::move(first).error();
  return std::unique_ptr<MicSupervisor>(
      new MicSupervisor(std::move(starter), std::move(consumer), std::move(transcription),
                        std::move(system_level), std::move(stop), policy, std::move(*first)));
}

// The watcher may run at once, and members are initialised in declaration order, so watcher_ has
// to be declared after the members that watch uses.
MicSupervisor::MicSupervisor(MicStarter starter, util::Sender<std::vector<float>> consumer,
                             std::optional<util::Sender<std::vector<float>>> transcription,
                             std::shared_ptr<const AudioLevel> system_level,
                             std::shared_ptr<std::atomic<bool>> stop, MicRestartPolicy policy,
                             mic_avengine::MicEngineStream first)
    : starter_(std::move(starter)),
      consumer_(std::move(consumer)),
      transcription_(std::move(transcription)),
      system_level_(std::move(system_level)),
      stop_(std::move(stop)),
      policy_(policy),
      stream_(std::move(first)),
      watcher_([this](std::stop_token token) { watch(token); }) {}

MicSupervisor::~MicSupervisor() {
  watcher_.request_stop();
  wake_.notify_all();
  // The join has to come before the reset, since the watcher may still be using or replacing the
  // stream.
  if (watcher_.joinable()) watcher_.join();
  stream_.reset();
}

bool MicSupervisor::pause(std::stop_token& stop, std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // The predicate is constantly false, so a notification alone does not end the wait; only the
  // timeout or a stop request does.
  wake_.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

void MicSupervisor::watch(std::stop_token stop) {
  auto delay = policy_.first_delay;
  auto running_since = std::chrono::steady_clock::now();
  while (pause(stop, policy_.poll)) {
    // stream_ is engaged whenever the loop gets here: it is emptied below, and the loop goes on
    // only if restart has filled it again.
    const std::optional<int> ended = stream_->reap_if_exited();
    if (!ended) continue;
    if (stop_->load()) return;  // the capture is ending: nothing to restart
    // Only a sidecar that ran steadily earns a quick restart; one that keeps dying, or keeps
    // failing to start, waits longer each time.
    if (std::chrono::steady_clock::now() - running_since >= policy_.steady) {
      delay = policy_.first_delay;
    }
    log(fmt::format("sidecar ended ({}); restarting in {:.1f}s", describe(*ended), seconds(delay)));
    // The old reader has seen the end of the pipe; release it before the next child starts.
    stream_.reset();
    if (!restart(stop, delay)) return;
    running_since = std::chrono::steady_clock::now();
  }
}

bool MicSupervisor::restart(std::stop_token& stop, std::chrono::milliseconds& delay) {
  for (;;) {
    if (!pause(stop, delay) || stop_->load()) return false;
    // Doubled before the attempt, so the failure message below names the next wait. With a first
    // delay of 1 s and a maximum of 5 s the waits would be 1, 2, 4, 5 and 5 s. The value belongs
    // to watch, so it keeps growing when a child starts but soon dies.
    delay = std::min(delay * 2, policy_.max_delay);
    auto next = starter_(consumer_, transcription_, system_level_, stop_);
    if (next) {
      stream_.emplace(std::move(*next));
      starts_.fetch_add(1);
      log(fmt::format("sidecar restarted (start {})", starts_.load()));
      return true;
    }
    log(fmt::format("restart failed: {}; trying again in {:.1f}s", next.error().message(),
                    seconds(delay)));
  }
}

}  // namespace murlowen::capture::mic_avengine
