// The meeting capture's flow over a synthetic capture service (system audio) and a stand-in
// microphone child: what is fed is what is encoded, joined and counted; the failures give their
// texts.
#include "capture/meeting_capture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "capture/storage.hpp"
#include "fakes/synthetic_capture.hpp"
#include "ogg_inspect.hpp"
#include "support/recording_app.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::capture::system_audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mic_avengine::MicStarter;
using testing::RecordingApp;
using testing::SyntheticCaptureOptions;
using testing::SyntheticCaptureService;
using testing::TempDir;

// Drives whole dual-source captures, from options to finished files, and checks the returned
// statistics, the console text, the emitted events and what is left on disk. A test builds a
// synthetic system-audio service and a microphone starter, then hands both to a helper that runs
// the blocking capture while a second thread decides when to raise the shared stop flag. The
// output is decoded and compared with the same tone formula that fed it, so lost, swapped or
// repeated audio shows up. The tests then move on to a missing microphone, silence, no input,
// failing services, a missing folder and a full disk.
float tone(std::uint64_t frame, unsigned channel) {
  const double t = static_cast<double>(frame) / 48000.0;
  // The phase comes from the absolute frame number, so consecutive buffers join without a jump.
  // The formula is that of stereo_tone (440 Hz on channel 0, 660 Hz otherwise), which lets the
  // decoded file be correlated with it.
  return 0.5f * static_cast<float>(std::sin(2 * M_PI * (channel ? 660.0 : 440.0) * t));
}

// A microphone that is a real child process (so the stream's kill-wait-join runs) and a reader
// thread sending `blocks` blocks of 1,024 tone frames, then idling until stopped.
MicStarter fake_microphone(std::size_t blocks) {
  return
      [blocks](
          util::Sender<std::vector<float>> consumer,
          std::optional<util::Sender<std::vector<float>>> transcription,
          std::shared_ptr<const AudioLevel>,
          std::shared_ptr<std::atomic<bool>> stop) -> util::Result<mic_avengine::MicEngineStream> {
        // The child does nothing but wait for a signal; it exists so that the stream has a real
        // pid to kill and reap.
        const pid_t child = ::fork();
        if (child == 0) {
          ::pause();
          ::_exit(0);
        }
        // The senders move into the thread and are destroyed with it, while the stop flag is
        // shared, so it stays valid after this starter has returned.
        std::thread reader([consumer = std::move(consumer),
                            transcription = std::move(transcription), stop, blocks] {
          // The stop flag is read only after the last block, so a capture stopped at once is still
          // sent the full count. The second case of the missing-folder test relies on this: it
          // waits for no system buffers but needs microphone data.
          for (std::size_t b = 0; b < blocks; ++b) {
            // Starting at b * 1024 continues the tone where the previous block ended: block 0
            // covers frames 0 to 1023, block 1 starts at 1024.
            consumer.send(testing::stereo_tone(1024, b * 1024));
            if (transcription) transcription->send(testing::stereo_tone(1024, b * 1024));
          }
          while (!stop->load()) std::this_thread::sleep_for(5ms);
        });
        return mic_avengine::MicEngineStream(child, std::move(reader), "fake-mic");
      };
}

// Fails before any child or thread exists, so there is nothing to clean up. The text is matched
// word for word in the log by the test without a sidecar.
MicStarter missing_microphone() {
  return [](auto, auto, auto, auto) -> util::Result<mic_avengine::MicEngineStream> {
    return util::make_error("murlowen-mic sidecar not found. Tried: /nowhere/murlowen-mic");
  };
}

// Options with a generator and a pace; error fields set by the caller.
SyntheticCaptureOptions source(
    std::function<std::optional<system_audio_source::SampleBuffer>(std::uint64_t)> next,
    std::chrono::microseconds pace = std::chrono::microseconds(0)) {
  SyntheticCaptureOptions options;
  options.next = std::move(next);
  options.pace = pace;
  return options;
}

SyntheticCaptureOptions failing(std::optional<std::string> content, bool no_sound_output,
                                std::optional<std::string> start, std::optional<std::string> stop) {
  // Five good buffers of 960 frames stand behind whichever error is set, so a case that gets as
  // far as streaming has audio to deliver before it fails.
  auto options = source(testing::planar_tone(5, 960, tone));
  options.content_error = std::move(content);
  options.no_sound_output = no_sound_output;
  options.start_error = std::move(start);
  options.stop_error = std::move(stop);
  return options;
}

struct Run {
  // Starts as an error, so a Run can exist before the capture has answered and cannot pass for a
  // success.
  util::Result<CaptureStats> stats = util::make_error("not run");
  std::string out;
  std::string err;
};

// Runs a capture until the service has delivered everything (or at once for failures).
Run run_capture(SyntheticCaptureService& service, MicStarter mic, const fs::path& folder,
                RecordingApp& app, std::uint64_t expect_buffers,
                std::optional<util::Sender<std::vector<float>>> sys_stt = std::nullopt,
                std::chrono::milliseconds extra = 0ms) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // A separate thread is needed because the capture call below blocks until the flag is raised. As
  // a jthread it is joined on return, before the flag and the other locals it refers to go away.
  std::jthread stopper([&] {
    // The deadline keeps a service that delivers too few buffers from hanging the test. It also
    // means that a capture failing early while buffers are still expected returns only after up to
    // 60 s, so such cases pass 0.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (service.delivered() < expect_buffers && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    // Keeps the capture running for a while after the last buffer, for tests that need it to live
    // longer than its input.
    std::this_thread::sleep_for(extra);
    stop->store(true);
  });
  Run run;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  run.stats = capture_dual_to_opus({service, std::move(mic)}, stop, folder / "sys", folder / "mic",
                                   folder / "rss.log", std::move(sys_stt), std::nullopt, app);
  // Both streams are taken back before returning, whether the capture succeeded or not, so the
  // caller's own failure messages are printed and the next run can capture again.
  run.out = ::testing::internal::GetCapturedStdout();
  run.err = ::testing::internal::GetCapturedStderr();
  return run;
}

TEST(CaptureBody, RecordsBothSourcesAndJoinsThem) {
  TempDir tmp;
  RecordingApp app(tmp.path());
  // 600 buffers of 480 frames: 6 s of system audio, whose last 0.5 frame is never encoded.
  SyntheticCaptureService service(
      source(testing::planar_tone(600, 480, tone), std::chrono::microseconds(0)));
  auto [stt_tx, stt_rx] = util::channel<std::vector<float>>();
  auto run = run_capture(service, fake_microphone(200), tmp.path(), app, 600, std::move(stt_tx));
  ASSERT_TRUE(run.stats) << run.stats.error().chain() << run.err;
  const auto& s = *run.stats;
  EXPECT_EQ(s.buffers_received, 600u);
  // 600 buffers of 480 frames make 288,000 frames, and two buffers fill one packet of 960.
  EXPECT_EQ(s.frames_written, 288000u);  // 300 packets
  EXPECT_DOUBLE_EQ(s.seconds_captured, 6.0);
  // Segments last 5 s, so 6 s fill one and open a second.
  EXPECT_EQ(s.system_segments_written, 2u);
  // Stays 0 although microphone audio is written below, so it must not be read as the number of
  // blocks the microphone sent.
  EXPECT_EQ(s.mic_buffers_received, 0u);
  // Only whole packets count: 200 blocks of 1,024 give 204,800 frames, which hold 213 packets, or
  // 204,480 frames. The last 320 frames are left out.
  EXPECT_EQ(s.mic_frames_written, 204800u / 960u * 960u);
  EXPECT_EQ(s.mic_segments_written, 1u);
  EXPECT_EQ(s.drift.paired_samples, 0u);
  EXPECT_EQ(s.drift.max_drift_ms, 0.0);
  // The level is an RMS one: a sine of amplitude 0.5 has an RMS of about 0.354, which is about
  // -9.03 dBFS, not the -6.02 of its highest sample.
  EXPECT_NEAR(s.peak_system_dbfs, 20 * std::log10(0.5 / std::sqrt(2.0)), 0.1);
  EXPECT_FALSE(s.drm_detected);
  EXPECT_EQ(s.audio_dir, tmp.path().string());
  EXPECT_GE(s.rss.samples, 1u);
  EXPECT_EQ(s.rss.log_path, (tmp.path() / "rss.log").string());

  const auto sys = testing::decode_opus(tmp.path() / "sys.opus");
  const auto mic = testing::decode_opus(tmp.path() / "mic.opus");
  ASSERT_TRUE(sys.ok && mic.ok);
  // The total comes from the granule positions with the pre-skip taken off, so the file's playing
  // length must match the counted frames exactly.
  EXPECT_EQ(static_cast<std::uint64_t>(sys.pcm_total), s.frames_written);
  EXPECT_EQ(static_cast<std::uint64_t>(mic.pcm_total), s.mic_frames_written);
  // The codec is lossy and delays its output, so the samples are correlated over a range of lags
  // instead of compared. Checking both channels catches a swap, since 440 Hz and 660 Hz hardly
  // correlate.
  EXPECT_GT(testing::best_correlation(testing::stereo_tone(288000), sys.pcm, 0), 0.9);
  EXPECT_GT(testing::best_correlation(testing::stereo_tone(288000), sys.pcm, 1), 0.9);
  // Every file the capture leaves is one that other players and tools accept as it is.
  for (const char* name :
       {"sys.opus", "mic.opus", "sys-000000.opus", "sys-000001.opus", "mic-000000.opus"}) {
    EXPECT_EQ(testing::opusinfo_complaints(tmp.path() / name), std::vector<std::string>{}) << name;
  }
  // The decoded samples are interleaved stereo, so half their number is the count of frames the
  // reference needs.
  EXPECT_GT(testing::best_correlation(testing::stereo_tone(mic.pcm.size() / 2), mic.pcm, 0), 0.9);
  // The transcription copy got every system block.
  std::size_t copies = 0;
  while (stt_rx.try_recv()) ++copies;
  // One copy for each 480-frame buffer delivered, not for each 960-frame packet encoded, which
  // would give 300.
  EXPECT_EQ(copies, 600u);

  EXPECT_NE(run.out.find("Murlowen is listening until stopped...\n"), std::string::npos);
  EXPECT_NE(run.out.find("Murlowen has finished listening.\n"), std::string::npos);
  EXPECT_NE(run.out.find("[sys] 100 buffers received...\n"), std::string::npos);
  EXPECT_NE(run.out.find("[sys] 600 buffers received...\n"), std::string::npos);
  EXPECT_NE(run.out.find(fmt::format("Murlowen encoded 288000 sys frames (6.0s), {} mic frames",
                                     s.mic_frames_written)),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("[remux] sys: 2 segments"), std::string::npos);
  EXPECT_NE(run.out.find("[remux] mic: 1 segments"), std::string::npos);
  // Joining leaves the segments in place beside the joined file.
  EXPECT_TRUE(fs::exists(tmp.path() / "sys-000000.opus"));
  EXPECT_TRUE(fs::exists(tmp.path() / "sys-000001.opus"));
}

TEST(CaptureBody, WithoutTheSidecarSystemAudioStillRecords) {
  TempDir tmp;
  RecordingApp app(tmp.path());
  SyntheticCaptureService service(source(testing::planar_tone(100, 960, tone)));
  auto run = run_capture(service, missing_microphone(), tmp.path(), app, 100);
  ASSERT_TRUE(run.stats) << run.stats.error().chain();
  // 100 buffers of 960 frames, 2 s: the failed microphone start costs the system side nothing.
  EXPECT_EQ(run.stats->frames_written, 96000u);
  EXPECT_EQ(run.stats->mic_frames_written, 0u);
  EXPECT_EQ(run.stats->mic_segments_written, 0u);
  EXPECT_NE(run.err.find("[mic engine] start failed: murlowen-mic sidecar not found. Tried: "
                         "/nowhere/murlowen-mic\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("[mic] No samples received — skipping segment files.\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(tmp.path() / "sys.opus"));
  EXPECT_FALSE(fs::exists(tmp.path() / "mic.opus"));
}

TEST(CaptureBody, DigitalSilenceIsReportedOnceAndFlagged) {
  TempDir tmp;
  RecordingApp app(tmp.path());
  // 4 s of zeros paced like a live stream, so the report comes while the capture runs.
  SyntheticCaptureService service(
      source(testing::planar_tone(200, 960, [](std::uint64_t, unsigned) { return 0.0f; }),
             std::chrono::microseconds(20000)));
  // 200 buffers at 20 ms each pass in real time, as 960 frames last 20 ms at 48 kHz. The capture
  // then stays open 700 ms more before it is stopped.
  auto run = run_capture(service, missing_microphone(), tmp.path(), app, 200, std::nullopt, 700ms);
  ASSERT_TRUE(run.stats) << run.stats.error().chain();
  EXPECT_TRUE(run.stats->drm_detected);
  // Zeros have no finite level in decibels; -120 is the floor reported for them, so the exact
  // comparison holds.
  EXPECT_EQ(run.stats->peak_system_dbfs, -120.0);
  const auto events = app.events();
  // Exactly one event for 4 s of unbroken silence: the report must not repeat while the silence
  // lasts.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "drm_status");
  EXPECT_EQ(util::dump_compact(events[0].payload), R"({"drm_blocked":true,"peak_dbfs":-120.0})");
}

TEST(CaptureBody, NothingDeliveredGivesEmptySystemFigures) {
  TempDir tmp;
  RecordingApp app(tmp.path());
  SyntheticCaptureService service(source(testing::planar_tone(0, 960, tone)));
  // With 0 buffers expected, the stopper goes straight to its 200 ms of extra time, so the capture
  // runs briefly with no input.
  auto run = run_capture(service, missing_microphone(), tmp.path(), app, 0, std::nullopt, 200ms);
  ASSERT_TRUE(run.stats);
  const auto json = util::dump_compact(run.stats->to_json());
  // Only the beginning and the end of the JSON are compared, because the memory figures between
  // them differ from run to run. The order of the keys is part of what is checked.
  EXPECT_TRUE(json.starts_with(
      R"({"buffers_received":0,"frames_written":0,"seconds_captured":0.0,"mic_buffers_received":0,)"
      R"("mic_frames_written":0,"mic_seconds_captured":0.0,)"
      R"("drift":{"max_drift_ms":0.0,"final_drift_ms":0.0,"paired_samples":0},)"
      R"("system_segments_written":0,"system_bytes_written":0,"mic_segments_written":0,)"
      R"("mic_bytes_written":0,"rss":{"samples":1,)"))
      << json;
  // The peak is at the floor, as with silence, yet the flag stays false: without any buffer there
  // is nothing to call blocked.
  EXPECT_TRUE(json.ends_with(R"("peak_system_dbfs":-120.0,"drm_detected":false,"audio_dir":")" +
                             tmp.path().string() + R"("})"))
      << json;
  EXPECT_FALSE(fs::exists(tmp.path() / "sys.opus"));
}

TEST(CaptureBody, FailuresGiveTheirTexts) {
  struct Case {
    const char* name;
    SyntheticCaptureOptions options;
    std::uint64_t wait_buffers;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"no content", failing("denied", false, std::nullopt, std::nullopt), 0,
                   "Failed to query the sound server — is PulseAudio or PipeWire running?"});
  cases.push_back({"no sound output", failing(std::nullopt, true, std::nullopt, std::nullopt), 0,
                   "No sound output found"});
  cases.push_back({"stream start", failing(std::nullopt, false, "busy", std::nullopt), 0,
                   "Failed to start system audio capture"});
  // The only case that waits for buffers: all five must have been delivered before the stop is
  // asked for, so the error comes from ending a stream that was running.
  cases.push_back({"stream stop", failing(std::nullopt, false, std::nullopt, "stuck"), 5,
                   "Failed to stop system audio capture"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    RecordingApp app(tmp.path());
    SyntheticCaptureService service(c.options);
    const fs::path folder = tmp.path();
    auto run = run_capture(service, fake_microphone(10), folder, app, c.wait_buffers);
    ASSERT_FALSE(run.stats);
    // Only the outermost text is compared, so the service's own words, such as "denied", are not
    // expected in it.
    EXPECT_EQ(run.stats.error().message(), c.message) << run.out << run.err;
    // Holds for the stop failure too, where audio had already been delivered: no joined file is
    // made.
    EXPECT_FALSE(fs::exists(folder / "sys.opus"));
  }
}

// An encoder that cannot write does not cost the meeting: the capture answers its statistics with
// the folder, and the whole chain of what failed, which is also logged.
TEST(CaptureBody, EncodersThatCannotWriteStillAnswerTheStatistics) {
  struct Case {
    const char* name;
    std::uint64_t sys_buffers;
    std::vector<std::string> failures;  // the beginnings of the error's parts
  };
  const Case cases[] = {
      {"folder missing",
       5,
       {"System audio encoder worker failed: [sys] Failed to open segment 0: Failed to create "
        "segment file: ",
        "Microphone encoder worker failed: [mic] Failed to open segment 0: "}},
      {"folder missing, microphone only",
       0,
       {"Microphone encoder worker failed: [mic] Failed to open segment 0: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    RecordingApp app(tmp.path());
    SyntheticCaptureService service(source(testing::planar_tone(c.sys_buffers, 960, tone)));
    // The folder is never created, so opening the first segment fails for each encoder that has
    // audio to write.
    const fs::path folder = tmp.path() / "absent";
    auto run = run_capture(service, fake_microphone(10), folder, app, c.sys_buffers);
    ASSERT_TRUE(run.stats) << run.stats.error().chain() << run.err;
    ASSERT_TRUE(run.stats->error.has_value());
    const std::string& error = *run.stats->error;
    std::size_t at = 0;
    for (const auto& failure : c.failures) {
      // Each search starts where the last match began, so the failures must appear in the listed
      // order, system audio before microphone. A miss leaves the position at npos, which makes the
      // later searches miss too.
      at = error.find(failure, at);
      EXPECT_NE(at, std::string::npos) << error;
    }
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_EQ(run.stats->audio_dir, folder.string());
    // The log must hold the same complete text as the statistics, not a shortened one.
    EXPECT_NE(run.err.find("[capture] recording incomplete: " + error), std::string::npos)
        << run.err;
    EXPECT_EQ(util::dump_compact(run.stats->to_json()["error"]),
              util::dump_compact(util::OrderedJson(error)));
  }
}

// The disk fills during the capture: the system-audio encoder stops at its first failed write
// and says so at once; what reached the disk is kept, listed and counted.
TEST(CaptureBody, DiskFullDuringTheCaptureKeepsWhatWasWritten) {
  testing::SmallDisk disk(4 << 20);
  // A limit per file would let every 5-second segment through: this needs the shared room.
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)";
  RecordingApp app(disk.path());
  const fs::path folder = disk.path() / "1760000000000";
  fs::create_directories(folder);
  // Room for one 5-second segment of Opus at 32 kbit/s (at most 20 KB), not for the minute sent.
  disk.leave_room(32 * 1024);
  // 3,000 buffers of 960 frames are 60 s, about 240 KB at 32 kbit/s against 32 KiB of room, so the
  // disk fills long before the input ends.
  SyntheticCaptureService service(source(testing::planar_tone(3000, 960, tone)));
  auto run = run_capture(service, fake_microphone(10), folder, app, 3000);
  ASSERT_TRUE(run.stats) << run.stats.error().chain() << run.err;
  ASSERT_TRUE(run.stats->error.has_value()) << run.out;
  const std::string& error = *run.stats->error;
  // The text is matched only up to "Failed to " because the full disk may be met at different
  // steps of writing.
  EXPECT_TRUE(error.starts_with("System audio encoder worker failed: [sys] Failed to ")) << error;
  EXPECT_NE(error.find(disk.full_text()), std::string::npos) << error;
  EXPECT_NE(run.err.find("[sys] encoder stopped: [sys] Failed to "), std::string::npos) << run.err;
  EXPECT_EQ(run.stats->audio_dir, folder.string());
  // How much fits is not fixed, so only the bounds are checked: more than nothing, less than the
  // 60 s sent.
  EXPECT_GT(run.stats->seconds_captured, 0.0);
  EXPECT_LT(run.stats->seconds_captured, 60.0);
  // A join that runs out of room must not leave its unfinished file behind.
  EXPECT_FALSE(fs::exists(folder / "sys.opus.partial"));

  // What is listed plays: the joined file when the join found room, else the segments.
  auto listed = storage::list_audio_segments(folder);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_FALSE(listed->sys.empty());
  // The first listed file is either the joined one or the earliest segment, and both must decode
  // to some audio.
  const auto decoded = testing::decode_opus(listed->sys.front());
  EXPECT_GT(decoded.pcm_total, 0) << decoded.error;
}

}  // namespace
}  // namespace murlowen::capture::system_audio
