#pragma once
// The platform audio input on Linux: PortAudio's default input device. Debian's PortAudio has no
// PulseAudio host API; its ALSA "default" device reaches PulseAudio or PipeWire through the pulse
// plug-in. The start-up chatter of ALSA (device probes that fail) and JACK (no server) is
// silenced.
#include <memory>

#include "capture/mic_input.hpp"

namespace murlowen::platform {

std::unique_ptr<capture::mic::AudioHost> make_portaudio_host();

}  // namespace murlowen::platform
