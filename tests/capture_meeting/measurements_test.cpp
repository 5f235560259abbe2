// The silence detector and its report, clock drift, the memory log and the capture statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>

#include "capture/capture_stats.hpp"
#include "capture/drift.hpp"
#include "capture/rss.hpp"
#include "capture/silence.hpp"
#include "ogg_inspect.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace murlowen::capture {
namespace {

using namespace std::chrono_literals;
using testing::RecordingApp;
using testing::TempDir;

// The level follows the root mean square: constant 0.5 gives 20*log10(0.5) = -6.02, and a
// full-scale sine, with an RMS of 1/sqrt(2), gives -3.01. Zeros have no logarithm and yield the
// floor of exactly -120. A single NaN among ten samples makes the whole block's level NaN.
TEST(SilenceLevel, BlockDbfs) {
  const std::vector<float> zeros(480, 0.0f);
  const std::vector<float> halves(480, 0.5f);
  const auto sine = testing::stereo_tone(48000, 0, 1.0f);
  std::vector<float> with_nan(10, 0.1f);
  with_nan[3] = NAN;
  EXPECT_EQ(silence::block_dbfs(zeros), -120.0);
  EXPECT_NEAR(silence::block_dbfs(halves), -6.0206, 1e-3);
  EXPECT_NEAR(silence::block_dbfs(sine), -3.0103, 1e-3);
  EXPECT_TRUE(std::isnan(silence::block_dbfs(with_nan)));
}

TEST(SilenceDetector, ObservesPeakAndCount) {
  struct Case {
    const char* name;
    std::vector<std::vector<float>> blocks;
    double peak;
    std::uint64_t total;
    bool blocked;
  };
  const std::vector<float> second_of_silence(96000, 0.0f);
  const std::vector<float> quiet(96000, 0.0005f);  // -66 dBFS
  std::vector<float> nan_block(4, NAN);
  // Totals count floats of both channels, so 96000 is one second of 48 kHz stereo and 95998 is one
  // frame short of it. Blocking needs that full second as well as a low peak. The peak covers the
  // whole run and does not fall again: two samples at 0.5 keep it at -6.02 dBFS through the second
  // of silence that follows. NaN samples leave the peak alone but still count, hence 4 + 96000 =
  // 96004.
  const Case cases[] = {
      {"nothing", {}, -120.0, 0, false},
      {"empty block", {{}}, -120.0, 0, false},
      {"just under a second of zeros", {std::vector<float>(95998, 0.0f)}, -120.0, 95998, false},
      {"one second of zeros", {second_of_silence}, -120.0, 96000, true},
      {"quiet but not silent", {quiet, quiet}, 20 * std::log10(0.0005), 192000, true},
      {"loud then silent", {{0.5f, 0.5f}, second_of_silence}, 20 * std::log10(0.5), 96002, false},
      {"not a number never raises the peak", {nan_block, second_of_silence}, -120.0, 96004, true},
  };
  for (const auto& c : cases) {
    silence::DrmDetector d;
    for (const auto& b : c.blocks) d.observe(b);
    EXPECT_NEAR(d.peak_dbfs, c.peak, 1e-5) << c.name;
    EXPECT_EQ(d.total_samples, c.total) << c.name;
    EXPECT_EQ(d.drm_blocked(), c.blocked) << c.name;
  }
}

TEST(SilenceReport, OnceAfterThreeSecondsOfSilence) {
  RecordingApp app;
  silence::SharedDetector shared;
  std::atomic<bool> stop{false};
  // The worker holds references to `app`, `stop` and `shared`, so it is declared after them:
  // locals are destroyed in reverse order, and the jthread joins before they go.
  std::jthread worker([&] { silence::silence_report_worker(app, stop, shared); });
  {
    // The lock lasts only for this block; held through the sleep below, it would keep the worker
    // from reading the detector and the check for no event would prove nothing.
    std::lock_guard lock(shared.mutex);
    // Three seconds are 3 * 96000 = 288000 floats, so this is one short. The single sample added
    // later completes them and triggers the report.
    shared.detector.observe(std::vector<float>(287999, 0.0f));
  }
  std::this_thread::sleep_for(1200ms);  // two ticks below the threshold: nothing may be sent
  EXPECT_TRUE(app.events().empty());
  {
    std::lock_guard lock(shared.mutex);
    shared.detector.observe(std::vector<float>(1, 0.0f));
  }
  ASSERT_TRUE(app.wait_for("drm_status", 1, 10s));
  {
    std::lock_guard lock(shared.mutex);
    // Loud audio after the report must not bring a second one, so the worker gets time for further
    // ticks before it is stopped.
    shared.detector.observe(std::vector<float>(96000, 0.9f));
  }
  std::this_thread::sleep_for(1100ms);
  stop = true;
  // Joining before the events are read rules out a late event slipping past the count.
  worker.join();
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "drm_status");
  EXPECT_EQ(util::dump_compact(events[0].payload), R"({"drm_blocked":true,"peak_dbfs":-120.0})");
}

TEST(SilenceReport, LoudAudioReportsNotBlocked) {
  RecordingApp app;
  silence::SharedDetector shared;
  // No lock is needed yet, since the worker thread has not started. The 300000 zeros pass the
  // three-second mark, while the two loud samples hold the peak at -6.02 dBFS. The report is
  // therefore sent even when nothing is blocked, with `drm_blocked` false.
  shared.detector.observe(std::vector<float>(2, 0.5f));
  shared.detector.observe(std::vector<float>(300000, 0.0f));
  std::atomic<bool> stop{false};
  std::jthread worker([&] { silence::silence_report_worker(app, stop, shared); });
  ASSERT_TRUE(app.wait_for("drm_status", 1, 10s));
  stop = true;
  worker.join();
  const auto payload = app.events().at(0).payload;
  EXPECT_EQ(payload["drm_blocked"], false);
  EXPECT_NEAR(payload["peak_dbfs"].get<double>(), -6.0206, 1e-3);
}

TEST(SilenceReport, StopFlagAlreadySetEndsAtOnce) {
  RecordingApp app;
  silence::SharedDetector shared;
  shared.detector.observe(std::vector<float>(300000, 0.0f));
  std::atomic<bool> stop{true};
  // Runs on the test's own thread, so a worker that ignored the flag would hang the test or send
  // an event: the detector already holds more than the 288000 samples a report needs.
  silence::silence_report_worker(app, stop, shared);
  EXPECT_TRUE(app.events().empty());
}

// JSON has no NaN, so the peak is written as null and the key stays in place.
TEST(DrmStatusJson, NonFinitePeakIsNull) {
  EXPECT_EQ(util::dump_compact(silence::DrmStatus{false, NAN}.to_json()),
            R"({"drm_blocked":false,"peak_dbfs":null})");
}

// Sets the media time and the arrival time from the same figure: 5 gives a `pts` of 0.005 s and an
// arrival of 5000 µs on the steady clock. A test can then change `pts` alone to shift a clock
// without changing which buffers are paired.
system_audio::BufferStamp stamp_ms(double ms) {
  system_audio::BufferStamp s;
  s.pts = ms / 1000.0;
  s.arrival = std::chrono::steady_clock::time_point(
      std::chrono::microseconds(static_cast<long>(ms * 1000)));
  return s;
}

// Each microphone stamp pairs with the system stamp nearest in arrival: 4 with 0, 5 with 0 (a tie
// with 10 that goes to the earlier one) and 16 with 20. System minus microphone time is then -4,
// -5 and 4 ms. Measured against the first pair, that is 0, -1 and 8, so the largest and the final
// drift are both 8.
TEST(Drift, PairsByArrivalAndMeasuresAgainstTheFirstPair) {
  const std::vector<system_audio::BufferStamp> sys = {stamp_ms(0), stamp_ms(10), stamp_ms(20)};
  const std::vector<system_audio::BufferStamp> mic = {stamp_ms(4), stamp_ms(5), stamp_ms(16)};
  const auto d = system_audio::compute_drift(sys, mic);
  EXPECT_NEAR(d.max_drift_ms, 8.0, 1e-9);
  EXPECT_NEAR(d.final_drift_ms, 8.0, 1e-9);
  EXPECT_EQ(d.paired_samples, 3u);

  // Only `pts` moves; the arrival stays at 5 ms, so the pairs are unchanged and the last one still
  // sets the maximum.
  auto tilted = mic;
  tilted[1].pts = 0.004;  // a drift of -1 ms against the first pair only... then back
  const auto t = system_audio::compute_drift(sys, tilted);
  EXPECT_NEAR(t.max_drift_ms, 8.0, 1e-9);
  // With either side empty there is no pair, and the drift figures are zero instead of undefined.
  EXPECT_EQ(system_audio::compute_drift({}, mic).paired_samples, 0u);
  const auto none = system_audio::compute_drift(sys, {});
  EXPECT_EQ(none.max_drift_ms, 0.0);
  EXPECT_EQ(none.final_drift_ms, 0.0);
  EXPECT_EQ(util::dump_compact(none.to_json()),
            R"({"max_drift_ms":0.0,"final_drift_ms":0.0,"paired_samples":0})");
}

// The pairs differ by 0 and 100 - 112 = -12 ms. A maximum taken over signed values would be 0
// here, which would hide the drift.
TEST(Drift, NegativeFinalDriftIsSignedButMaxIsAbsolute) {
  const std::vector<system_audio::BufferStamp> sys = {stamp_ms(0), stamp_ms(100)};
  auto m0 = stamp_ms(0);
  auto m1 = stamp_ms(100);
  m1.pts = 0.112;  // microphone clock runs 12 ms ahead
  const auto d = system_audio::compute_drift(sys, std::vector{m0, m1});
  EXPECT_NEAR(d.final_drift_ms, -12.0, 1e-9);
  EXPECT_NEAR(d.max_drift_ms, 12.0, 1e-9);
}

// Bytes are divided by 1048576 and rounded to two decimals, seconds to one. The third row adds
// 5243 bytes to 150 MiB, just over 0.005 MiB, so it rounds up to 150.01.
TEST(RssLog, RowFormat) {
  EXPECT_EQ(rss::format_row(0.0, 0), "0.0,0.00\n");
  EXPECT_EQ(rss::format_row(5.04, 1048576), "5.0,1.00\n");
  EXPECT_EQ(rss::format_row(10.06, 157286400 + 5243), "10.1,150.01\n");
}

// The first reading is taken at once and the next is due after five seconds, so a stop after 300
// ms leaves exactly one row.
TEST(RssLog, OneReadingWhenStoppedEarly) {
  TempDir tmp;
  const auto path = tmp.path() / "rss.log";
  std::atomic<bool> stop{false};
  std::jthread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop = true;
  });
  auto stats = rss::rss_sampler(path, stop);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->samples, 1u);
  EXPECT_EQ(stats->log_path, path.string());
  EXPECT_GT(stats->peak_rss_mb, 1.0);
  // With a single reading, mean and peak are the same figure. Adding 0.5 and flooring brings the
  // peak back to a whole number of bytes before it is compared.
  EXPECT_DOUBLE_EQ(stats->mean_rss_mb,
                   std::floor(stats->peak_rss_mb * 1048576.0 + 0.5) / 1048576.0);
  const std::string log = testing::read_file(path);
  ASSERT_TRUE(log.starts_with("elapsed_s,rss_mb\n0.")) << log;
  const auto row = log.substr(log.find('\n') + 1);
  // "<s>.<one digit>,<MiB>.<two digits>\n"
  const auto comma = row.find(',');
  ASSERT_NE(comma, std::string::npos);
  // The first dot stands two places before the comma, leaving one digit for the seconds; the last
  // stands four from the end, leaving two digits and the newline.
  EXPECT_EQ(row.find('.'), comma - 2);
  EXPECT_EQ(row.rfind('.'), row.size() - 4);
  EXPECT_EQ(row.back(), '\n');
  EXPECT_EQ(std::count(row.begin(), row.end(), '\n'), 1);
  // Rounding to two decimals can move the logged value by up to 0.005, so the tolerance is
  // slightly wider.
  EXPECT_NEAR(std::stod(row.substr(row.find(',') + 1)), stats->peak_rss_mb, 0.006);
}

// Readings fall at about 0, 5 and 10 seconds, and the stop at 11 comes well before a fourth at 15.
// The test really waits that long, and the last row gets a wider tolerance for accumulated delay.
TEST(RssLog, RowsAboutEveryFiveSeconds) {
  TempDir tmp;
  const auto path = tmp.path() / "rss.log";
  std::atomic<bool> stop{false};
  std::jthread stopper([&] {
    std::this_thread::sleep_for(11s);
    stop = true;
  });
  auto stats = rss::rss_sampler(path, stop);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->samples, 3u);
  std::istringstream lines(testing::read_file(path));
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "elapsed_s,rss_mb");
  std::vector<double> times;
  while (std::getline(lines, line)) times.push_back(std::stod(line.substr(0, line.find(','))));
  ASSERT_EQ(times.size(), 3u);
  EXPECT_LT(times[0], 0.5);
  EXPECT_NEAR(times[1], 5.0, 0.5);
  EXPECT_NEAR(times[2], 10.0, 1.0);
}

TEST(RssLog, UncreatableLogIsAnError) {
  TempDir tmp;
  const auto path = tmp.path() / "absent" / "rss.log";
  // The flag is already set, yet the error must still come back: the log is created before the
  // flag can end the sampler.
  std::atomic<bool> stop{true};
  auto stats = rss::rss_sampler(path, stop);
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().message(), "Failed to create RSS log at " + path.string());
}

// Compares text because comparing parsed objects could miss a changed key order.
// `mic_buffers_received` is left unset to show that a zero is written and not left out. The `rss`
// initializer starts with the path, whereas its JSON puts `log_path` last.
TEST(CaptureStatsJson, KeyOrderByteForByte) {
  CaptureStats stats;
  stats.buffers_received = 7;
  stats.frames_written = 240000;
  stats.seconds_captured = 5.0;
  stats.mic_frames_written = 96000;
  stats.mic_seconds_captured = 2.0;
  stats.drift = {1.5, -0.25, 3};
  stats.system_segments_written = 1;
  stats.system_bytes_written = 20000;
  stats.mic_segments_written = 1;
  stats.mic_bytes_written = 8000;
  stats.rss = {"/a/rss.log", 2, 100.5, 99.75};
  stats.peak_system_dbfs = -3.5;
  stats.drm_detected = false;
  stats.audio_dir = "/a";
  EXPECT_EQ(
      util::dump_compact(stats.to_json()),
      R"({"buffers_received":7,"frames_written":240000,"seconds_captured":5.0,)"
      R"("mic_buffers_received":0,"mic_frames_written":96000,"mic_seconds_captured":2.0,)"
      R"("drift":{"max_drift_ms":1.5,"final_drift_ms":-0.25,"paired_samples":3},)"
      R"("system_segments_written":1,"system_bytes_written":20000,)"
      R"("mic_segments_written":1,"mic_bytes_written":8000,)"
      R"("rss":{"samples":2,"peak_rss_mb":100.5,"mean_rss_mb":99.75,"log_path":"/a/rss.log"},)"
      R"("peak_system_dbfs":-3.5,"drm_detected":false,"audio_dir":"/a"})");
}

// A capture that received nothing reports its peak as -120.0, the detector's floor, since 0 dBFS
// would mean full scale.
TEST(CaptureStatsJson, EmptyCaptureAndNonFiniteFigures) {
  CaptureStats stats;
  EXPECT_EQ(util::dump_compact(stats.to_json()),
            R"({"buffers_received":0,"frames_written":0,"seconds_captured":0.0,)"
            R"("mic_buffers_received":0,"mic_frames_written":0,"mic_seconds_captured":0.0,)"
            R"("drift":{"max_drift_ms":0.0,"final_drift_ms":0.0,"paired_samples":0},)"
            R"("system_segments_written":0,"system_bytes_written":0,)"
            R"("mic_segments_written":0,"mic_bytes_written":0,)"
            R"("rss":{"samples":0,"peak_rss_mb":0.0,"mean_rss_mb":0.0,"log_path":""},)"
            R"("peak_system_dbfs":-120.0,"drm_detected":false,"audio_dir":""})");
  stats.peak_system_dbfs = NAN;
  stats.drift.max_drift_ms = INFINITY;
  // Infinity is turned into null just like NaN, in the nested drift object as well as at the top
  // level.
  const auto json = stats.to_json();
  EXPECT_TRUE(json["peak_system_dbfs"].is_null());
  EXPECT_TRUE(json["drift"]["max_drift_ms"].is_null());
}

}  // namespace
}  // namespace murlowen::capture
