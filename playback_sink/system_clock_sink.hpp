#pragma once
// The audio output the web page's players use: PulseAudio's sink, timed by the system clock.
//
// libpulse's interpolating timer (16.x) can compute a negative interval when a stream is flushed
// and corked around one of its timing updates; pulsesink then reports a clock hundreds of years
// ahead once, and a pipeline clocked by it never moves its position again. Here pulsesink neither
// provides the pipeline's clock nor slaves its output to it, so that reading is never used.
#include <gst/gst.h>

G_BEGIN_DECLS

#define MURLOWEN_TYPE_SYSTEM_CLOCK_SINK (murlowen_system_clock_sink_get_type())
G_DECLARE_FINAL_TYPE(MurlowenSystemClockSink, murlowen_system_clock_sink, MURLOWEN,
                     SYSTEM_CLOCK_SINK, GstBin)

G_END_DECLS

namespace murlowen::playback_sink {

// The element's factory name; autoaudiosink finds it by its rank.
inline constexpr const char* kFactoryName = "murlowenplaybacksink";

}  // namespace murlowen::playback_sink
