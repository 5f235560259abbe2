#pragma once
// The capture service for the computer's sound output on Linux: a PulseAudio record stream on
// the monitor of the default sink (works on PipeWire through its PulseAudio service), float32 at
// the configured rate and channel count, with a small fragment size (20 ms) so buffers arrive
// steadily instead of in lumps of seconds. Each fragment becomes one sample buffer with one plane
// per channel and a presentation time on the sample clock (timescale = sample rate), delivered
// on the PulseAudio main-loop thread.
#include <memory>

#include "capture/screen_capture.hpp"

namespace murlowen::platform {

std::unique_ptr<capture::screen_capture::Service> make_pulse_capture_service();

}  // namespace murlowen::platform
