// The players' audio output in a real GStreamer pipeline against real sound servers (PulseAudio,
// and PipeWire's PulseAudio service): autoaudiosink, as WebKit's media engine uses it, picks it;
// the pipeline runs on the system clock; the tone reaches the server with the role the engine
// gives it; and seeks while playing, plain or around a pause, land and play on.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/audio_server.hpp"
#include "support/temp_dir.hpp"

#ifndef MURLOWEN_PLAYBACK_PLUGIN_DIR
#error "MURLOWEN_PLAYBACK_PLUGIN_DIR names the built plug-in's folder"
#endif

namespace murlowen {
namespace {

using testing::AudioServerKind;
using testing::PrivateAudioServer;
using namespace std::chrono_literals;

constexpr double kTone = 440.0;

// GStreamer is set up once per process, with the plug-in's folder on its path and a registry of
// its own, as the program sets it up for its web process.
void init_gstreamer() {
  static std::once_flag once;
  static testing::TempDir registry;
  std::call_once(once, [] {
    ::setenv("GST_PLUGIN_PATH_1_0", MURLOWEN_PLAYBACK_PLUGIN_DIR, 1);
    ::setenv("GST_REGISTRY_1_0", (registry.path() / "registry.bin").c_str(), 1);
    gst_init(nullptr, nullptr);
    // A property autoaudiosink or the engine sets that the element lacks shows up here.
    g_log_set_handler(
        "GLib-GObject", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK),
        +[](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
          ADD_FAILURE() << message;
        },
        nullptr);
  });
}

struct PipelineDeleter {
  void operator()(GstElement* e) const {
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(e);
  }
};
using Pipeline = std::unique_ptr<GstElement, PipelineDeleter>;

// A tone through autoaudiosink, which is given the stream's role the way WebKit gives it: on
// each child that has the property.
Pipeline tone_pipeline() {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "audiotestsrc name=source freq=440 volume=0.3 ! audioconvert ! audioresample ! "
      "autoaudiosink name=output",
      &error);
  EXPECT_EQ(error, nullptr) << error->message;
  GstElement* output = gst_bin_get_by_name(GST_BIN(pipeline), "output");
  g_signal_connect(
      output, "child-added", G_CALLBACK(+[](GstChildProxy*, GObject* child, gchar*, gpointer) {
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(child), "stream-properties")) return;
        GstStructure* properties =
            gst_structure_new("stream-properties", "media.role", G_TYPE_STRING, "music", nullptr);
        g_object_set(child, "stream-properties", properties, nullptr);
        gst_structure_free(properties);
      }),
      nullptr);
  gst_object_unref(output);
  return Pipeline(pipeline);
}

bool reach(GstElement* pipeline, GstState state) {
  gst_element_set_state(pipeline, state);
  GstState now = GST_STATE_VOID_PENDING;
  return gst_element_get_state(pipeline, &now, nullptr, 10 * GST_SECOND) !=
             GST_STATE_CHANGE_FAILURE &&
         now == state;
}

double position_s(GstElement* pipeline) {
  gint64 at = -1;
  if (!gst_element_query_position(pipeline, GST_FORMAT_TIME, &at) || at < 0) return -1.0;
  return static_cast<double>(at) / GST_SECOND;
}

// Records `duration` of the default output's monitor, mono at 48 kHz.
std::vector<float> record_output(const std::string& server, std::chrono::milliseconds duration) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 1};
  int error = 0;
  pa_simple* stream = pa_simple_new(server.c_str(), "murlowen-test", PA_STREAM_RECORD,
                                    "sys_out.monitor", "listen", &spec, nullptr, nullptr, &error);
  if (stream == nullptr) {
    ADD_FAILURE() << "cannot record sys_out.monitor: " << error;
    return {};
  }
  std::vector<float> samples(static_cast<std::size_t>(48 * duration.count()));
  if (pa_simple_read(stream, samples.data(), samples.size() * sizeof(float), &error) < 0) {
    samples.clear();
  }
  pa_simple_free(stream);
  return samples;
}

std::string sink_inputs() {
  std::string out;
  FILE* pactl = ::popen("pactl list sink-inputs", "r");
  if (pactl == nullptr) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pactl) != nullptr) out += buffer;
  ::pclose(pactl);
  return out;
}

class SystemClockSink : public ::testing::TestWithParam<AudioServerKind> {
 protected:
  void SetUp() override { init_gstreamer(); }
  PrivateAudioServer server_{{GetParam()}};
};

TEST_P(SystemClockSink, AutoaudiosinkPlaysThroughItOnTheSystemClock) {
  Pipeline pipeline = tone_pipeline();
  ASSERT_TRUE(reach(pipeline.get(), GST_STATE_PLAYING));

  GstElement* output = gst_bin_get_by_name(GST_BIN(pipeline.get()), "output");
  GstElement* chosen = GST_ELEMENT(gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(output), 0));
  ASSERT_NE(chosen, nullptr);
  EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(chosen)), "murlowenplaybacksink");
  gst_object_unref(chosen);
  gst_object_unref(output);

  GstClock* clock = gst_element_get_clock(pipeline.get());
  GstClock* system = gst_system_clock_obtain();
  EXPECT_EQ(clock, system) << (clock ? GST_OBJECT_NAME(clock) : "no clock");
  if (clock != nullptr) gst_object_unref(clock);
  gst_object_unref(system);

  const auto heard = record_output(server_.address(), 1000ms);
  EXPECT_GT(testing::tone_amplitude(heard, kTone, 48000.0), 0.05);
  const std::string inputs = sink_inputs();
  EXPECT_NE(inputs.find("media.role = \"music\""), std::string::npos) << inputs;
}

// Seeks while playing as a media engine makes them: plain flushing seeks, and seeks between a
// pause and a play. After each, the position stands at the target and then moves on, and at the
// end the tone still reaches the server.
TEST_P(SystemClockSink, SeeksWhilePlayingLandAndPlayOn) {
  Pipeline pipeline = tone_pipeline();
  ASSERT_TRUE(reach(pipeline.get(), GST_STATE_PLAYING));
  std::this_thread::sleep_for(300ms);

  const double targets[] = {2400.0, 35.5, 1200.25, 3000.0, 610.0, 5.0, 1799.9, 90.0};
  for (int i = 0; const double target : targets) {
    const bool around_pause = i++ % 2 == 1;
    if (around_pause) {
      ASSERT_TRUE(reach(pipeline.get(), GST_STATE_PAUSED));
    }
    ASSERT_TRUE(gst_element_seek_simple(
        pipeline.get(), GST_FORMAT_TIME,
        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
        static_cast<gint64>(target * GST_SECOND)));
    if (around_pause) {
      ASSERT_TRUE(reach(pipeline.get(), GST_STATE_PLAYING));
    }
    ASSERT_TRUE(gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND) !=
                GST_STATE_CHANGE_FAILURE);

    // The position moves past the target within a generous bound and never jumps far beyond.
    double at = -1.0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      at = position_s(pipeline.get());
      if (at > target + 0.3) break;
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(at, target + 0.3) << "the position stood at " << at << " after a seek to " << target
                                << (around_pause ? " around a pause" : "");
    EXPECT_LT(at, target + 5.0) << "after a seek to " << target;
  }
  const auto heard = record_output(server_.address(), 1000ms);
  EXPECT_GT(testing::tone_amplitude(heard, kTone, 48000.0), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Servers, SystemClockSink,
                         ::testing::Values(AudioServerKind::PulseAudio, AudioServerKind::PipeWire),
                         [](const auto& info) { return std::string(testing::name(info.param)); });

}  // namespace
}  // namespace murlowen
