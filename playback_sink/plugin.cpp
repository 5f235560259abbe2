// The GStreamer plug-in the program's web process loads (its folder is put on the web process's
// plug-in path): one element, ranked just above pulsesink so autoaudiosink prefers it. Without
// pulsesink the element refuses to start and autoaudiosink moves on.
#include <gst/gst.h>

#include "system_clock_sink.hpp"

#define PACKAGE "murlowen"

namespace {

// pulsesink registers at PRIMARY + 10. Its own rank cannot be read here: plug-ins are registered
// one by one while the registry is being built, ours possibly first.
constexpr guint kRank = GST_RANK_PRIMARY + 11;

gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, murlowen::playback_sink::kFactoryName, kRank,
                              MURLOWEN_TYPE_SYSTEM_CLOCK_SINK);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, murlowenplayback,
                  "The audio output of Murlowen's players", plugin_init, MURLOWEN_VERSION,
                  "Proprietary", "Murlowen", "https://murlowen.app")
