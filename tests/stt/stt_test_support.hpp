#pragma once
// Audio and session helpers shared by the transcription tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "stt/frame.hpp"
#include "stt/route.hpp"
#include "util/channel.hpp"

namespace murlowen::stt::testsupport {

// 120 ms of capture audio (5,760 stereo frames) that the resampler turns into exactly one frame
// that settles at `value` (testing::frame_value); the fake service echoes it as " w<value>".
inline std::vector<float> frame_audio(int value) {
  const float level = (static_cast<float>(value) + (value >= 0 ? 0.5f : -0.5f)) / 32767.0f;
  return std::vector<float>(5760 * 2, level);
}

// Short timings so that back-off and stop tests run in seconds.
inline SttOptions fast_options(
    std::chrono::milliseconds backoff_unit = std::chrono::milliseconds(20)) {
  SttOptions o;
  o.backoff_unit = backoff_unit;
  o.wait_slice = std::chrono::milliseconds(50);
  o.end_timeout = std::chrono::milliseconds(1000);
  return o;
}

// Sends one frame's worth of audio every `period`, numbered from `first`, until destroyed.
class AudioFeeder {
 public:
  AudioFeeder(util::Sender<std::vector<float>> sender, int first,
              std::chrono::milliseconds period = std::chrono::milliseconds(20))
      : thread_([this, sender = std::move(sender), first, period](std::stop_token stop) {
          for (int n = first; !stop.stop_requested(); ++n) {
            sender.send(frame_audio(n % 30000));
            sent_.store(n - first + 1);
            std::this_thread::sleep_for(period);
          }
        }) {}
  int sent() const { return sent_.load(); }

 private:
  std::atomic<int> sent_{0};
  std::jthread thread_;
};

// Waits until connection `index` of the fake service has its configuration (the client has
// finished opening it).
template <typename Server>
bool wait_configured(const Server& server, std::size_t index = 0) {
  return server.wait_until(
      [index](const auto& r) { return r.size() > index && r[index].config.has_value(); });
}

template <typename F>
std::chrono::milliseconds time_of(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               t0);
}

}  // namespace murlowen::stt::testsupport
