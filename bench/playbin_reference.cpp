// The reference for the players' benchmark (tests/e2e/bench/playback.mjs): GStreamer's own
// playbin on the same file, to the default audio output. Prints one JSON line per round: the
// milliseconds from PLAYING to a moving position, and from a flushing, accurate seek to the
// position standing within 0.5 s of the target and moving on from there.
// Usage: playbin_reference <file> <rounds> <seek fraction>...
#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct PipelineDeleter {
  void operator()(GstElement* e) const {
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(e);
  }
};
using Pipeline = std::unique_ptr<GstElement, PipelineDeleter>;

gint64 position(GstElement* pipeline) {
  gint64 at = -1;
  gst_element_query_position(pipeline, GST_FORMAT_TIME, &at);
  return at;
}

// Polls every millisecond until `done` holds; false after 10 s.
bool wait_until(const std::function<bool()>& done) {
  const auto start = Clock::now();
  while (ms_since(start) < 10'000) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: playbin_reference <file> <rounds> <seek fraction>...\n");
    return 2;
  }
  const std::string uri =
      "file://" + std::filesystem::absolute(argv[1]).lexically_normal().string();
  const int rounds = std::atoi(argv[2]);
  std::vector<double> fractions;
  for (int i = 3; i < argc; ++i) fractions.push_back(std::atof(argv[i]));

  for (int round = 0; round < rounds; ++round) {
    Pipeline pipeline(gst_element_factory_make("playbin", nullptr));
    if (!pipeline) return 1;
    g_object_set(pipeline.get(), "uri", uri.c_str(), nullptr);
    gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
    gst_element_get_state(pipeline.get(), nullptr, nullptr, 10 * GST_SECOND);
    gint64 duration = -1;
    gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &duration);

    const auto play = Clock::now();
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    const bool moved = wait_until([&] { return position(pipeline.get()) > 20 * GST_MSECOND; });
    const double play_ms = ms_since(play);

    std::string seeks;
    for (const double fraction : fractions) {
      const auto target = static_cast<gint64>(fraction * static_cast<double>(duration));
      const auto seek = Clock::now();
      gst_element_seek_simple(
          pipeline.get(), GST_FORMAT_TIME,
          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target);
      const bool landed = wait_until([&] {
        const gint64 at = position(pipeline.get());
        return at > target + 20 * GST_MSECOND && at < target + GST_SECOND / 2;
      });
      seeks += (seeks.empty() ? "" : ",") + (landed ? std::to_string(ms_since(seek)) : "null");
    }
    std::printf("{\"duration_s\":%.3f,\"play_ms\":%s,\"seek_ms\":[%s]}\n",
                static_cast<double>(duration) / GST_SECOND,
                moved ? std::to_string(play_ms).c_str() : "null", seeks.c_str());
    std::fflush(stdout);
  }
  return 0;
}
