// Starts dictation's microphone with the sidecar looked for where none exists, so the platform
// input is all that is left, listens for a second and prints one line: "ok voiced=<frames>
// blocks=<count>" or "error: <text>".
#include <chrono>
#include <cstdio>
#include <thread>

#include "capture/mic_dictation.hpp"
#include "fakes/scripted_mic.hpp"

int main() {
  using namespace murlowen;
  auto [tx, rx] = util::channel<std::vector<float>>();
  auto mic = capture::mic_dictation::start(
      std::move(tx), capture::mic_dictation::default_sources(testing::missing_sidecar()));
  if (!mic) {
    std::fprintf(stdout, "error: %s\n", mic.error().chain().c_str());
    return 0;
  }
  std::optional<capture::mic_dictation::MicOnlyCapture> held(std::move(*mic));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto voiced = held->voiced_frames()->load();
  held.reset();  // stops the microphone, which closes the channel
  std::size_t blocks = 0;
  while (rx.recv()) ++blocks;
  std::fprintf(stdout, "ok voiced=%u blocks=%zu\n", voiced, blocks);
  return 0;
}
