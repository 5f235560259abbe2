#pragma once
// The capture service for the computer's sound output on Linux: a PulseAudio record stream on
// the monitor of the default sink (works on PipeWire through its PulseAudio service), float32 at
// the configured rate and channel count, with a small fragment size (20 ms) so buffers arrive
// steadily instead of in lumps of seconds. Each fragment (shorter ones gathered up to 20 ms)
// becomes one sample buffer whose planes view its channels in place, with a presentation time on
// the sample clock (timescale = sample rate), delivered on the PulseAudio main-loop thread.
//
// The stream records what the computer plays, whatever the device: when the default output
// changes (or the one in use goes away) it moves to the new default's monitor, and when the audio
// server restarts it reconnects with back-off (100 ms doubling to 2 s). The sample clock runs on
// across both, with silence for the time nothing could be recorded. Each move and loss is one
// "[sys] …" line on standard error.
#include <memory>

#include "capture/system_audio_source.hpp"

namespace murlowen::platform {

std::unique_ptr<capture::system_audio_source::Service> make_pulse_capture_service();

}  // namespace murlowen::platform
