/*
 * Starts the microphone on a PortAudio host made for this one call. The host is destroyed on
 * return, so the stream handed back outlives it.
 */
#include "capture/mic.hpp"
#include "platform/portaudio_input.hpp"

namespace murlowen::capture::mic {

util::Result<std::unique_ptr<InputStream>> start(AudioSender consumer,
                                                 std::optional<AudioSender> transcription,
                                                 std::shared_ptr<std::atomic<bool>> stop) {
  const auto host = platform::make_portaudio_host();
  return start(*host, std::move(consumer), std::move(transcription), std::move(stop));
}

}  // namespace murlowen::capture::mic
