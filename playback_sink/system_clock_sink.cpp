#include "system_clock_sink.hpp"

namespace {

enum Property { kStreamProperties = 1, kClientName, kTsOffset };

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-raw"));

}  // namespace

struct _MurlowenSystemClockSink {
  GstBin parent;
  GstElement* output;  // pulsesink, owned by the bin; null when the plug-in is missing
};

G_DEFINE_TYPE(MurlowenSystemClockSink, murlowen_system_clock_sink, GST_TYPE_BIN)

namespace {

bool forwarded(guint id) {
  return id == kStreamProperties || id == kClientName || id == kTsOffset;
}

// The properties autoaudiosink and a media engine set on the sink they are handed (the stream's
// role, the client's name, the timing offset) reach pulsesink unchanged.
void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  auto* self = MURLOWEN_SYSTEM_CLOCK_SINK(object);
  if (!forwarded(id)) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  if (self->output != nullptr) g_object_set_property(G_OBJECT(self->output), spec->name, value);
}

void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  auto* self = MURLOWEN_SYSTEM_CLOCK_SINK(object);
  if (!forwarded(id)) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  if (self->output != nullptr) g_object_get_property(G_OBJECT(self->output), spec->name, value);
}

// Without pulsesink there is nothing to play into: refusing READY lets autoaudiosink move on to
// the next sink.
GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  if (MURLOWEN_SYSTEM_CLOCK_SINK(element)->output == nullptr) return GST_STATE_CHANGE_FAILURE;
  return GST_ELEMENT_CLASS(murlowen_system_clock_sink_parent_class)
      ->change_state(element, transition);
}

}  // namespace

static void murlowen_system_clock_sink_class_init(MurlowenSystemClockSinkClass* klass) {
  auto* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  g_object_class_install_property(
      object_class, kStreamProperties,
      g_param_spec_boxed("stream-properties", "Stream properties",
                         "PulseAudio properties of the stream (media.role and others)",
                         GST_TYPE_STRUCTURE,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object_class, kClientName,
      g_param_spec_string("client-name", "Client name", "The name the sound server shows", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property(
      object_class, kTsOffset,
      g_param_spec_int64("ts-offset", "Timestamp offset", "Nanoseconds added to each timestamp",
                         G_MININT64, G_MAXINT64, 0,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  auto* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(element_class, "Murlowen playback sink", "Sink/Audio",
                                        "PulseAudio output timed by the system clock",
                                        "Murlowen <support@murlowen.app>");
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  element_class->change_state = change_state;
}

static void murlowen_system_clock_sink_init(MurlowenSystemClockSink* self) {
  self->output = gst_element_factory_make("pulsesink", "output");
  if (self->output == nullptr) return;
  // The pipeline takes the system clock, and pulsesink writes each sample where its timestamp
  // falls on that clock without measuring itself against it.
  g_object_set(self->output, "provide-clock", FALSE, nullptr);
  gst_util_set_object_arg(G_OBJECT(self->output), "slave-method", "none");
  gst_bin_add(GST_BIN(self), self->output);

  GstPad* target = gst_element_get_static_pad(self->output, "sink");
  GstPadTemplate* pad_template = gst_static_pad_template_get(&sink_template);
  gst_element_add_pad(GST_ELEMENT(self),
                      gst_ghost_pad_new_from_template("sink", target, pad_template));
  gst_object_unref(pad_template);
  gst_object_unref(target);
}
