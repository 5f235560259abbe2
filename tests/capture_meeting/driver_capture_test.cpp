// A meeting capture through the headless driver against a private audio server: known tones
// played into the system output and the microphone come back in the recordings.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "capture/kept_finals.hpp"
#include "fakes/fake_stt_server.hpp"
#include "ogg_inspect.hpp"
#include "support/audio_server.hpp"
#include "support/child_process.hpp"
#include "support/file_modes.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "support_paths.hpp"
#include "util/json.hpp"

namespace murlowen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::children_named;
using testing::TempDir;

// The tones of one channel of interleaved stereo.
std::vector<float> channel(const std::vector<float>& pcm, unsigned c) {
  std::vector<float> out;
  for (std::size_t i = c; i < pcm.size(); i += 2) out.push_back(pcm[i]);
  return out;
}

// The last second (or the first, from `head`) of a channel.
std::vector<float> last_second(const std::vector<float>& v) {
  return std::vector<float>(v.end() - std::min<std::ptrdiff_t>(48000, v.size()), v.end());
}
std::vector<float> first_seconds(const std::vector<float>& v, std::size_t seconds) {
  return std::vector<float>(v.begin(),
                            v.begin() + std::min<std::ptrdiff_t>(48000 * seconds, v.size()));
}

constexpr double kTones[] = {440.0, 660.0, 1000.0, 1500.0};

double strongest(const std::vector<float>& samples) {
  return testing::strongest_frequency(samples, kTones, 48000.0);
}

class DriverCapture : public ::testing::Test {
 protected:
  explicit DriverCapture(testing::AudioServerOptions options = {}) : server_(options) {}

  // Transcription reaches nothing but a closed loopback port unless a test names a relay.
  void SetUp() override { start_driver("http://127.0.0.1:9"); }

  void start_driver(const std::string& relay_url) {
    driver_ = std::make_unique<ChildProcess>(
        testing::bin_dir() / "murlowen-driver",
        testing::ChildOptions{.args = {},
                              .env = {{"HOME", home_.path().string()},
                                      {"XDG_DATA_HOME", (home_.path() / "data").string()},
                                      {"XDG_STATE_HOME", std::nullopt},
                                      {"MURLOWEN_RELAY_TOKEN", "test-token"},
                                      {"MURLOWEN_RELAY_URL", relay_url},
                                      {"SONIOX_API_KEY", std::nullopt},
                                      {"UPSTAGE_API_KEY", std::nullopt}},
                              .pipe_stdin = true});
  }

  // Sends one request and waits for its answer (events on the way are kept).
  util::Json request(int id, const std::string& cmd, util::Json args = util::Json::object()) {
    util::Json line = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
    driver_->write_stdin(util::dump_compact(line) + "\n");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto text = driver_->read_line(1000ms);
      if (!text) continue;
      auto parsed = util::parse_json(*text);
      if (!parsed) continue;
      if (parsed->contains("event")) {
        events_.push_back(*parsed);
      } else if ((*parsed)["id"] == id) {
        return *parsed;
      }
    }
    ADD_FAILURE() << "no answer to " << cmd;
    return {};
  }

  fs::path data_dir() const { return home_.path() / "data" / "app.murlowen.desktop"; }
  // Where the driver's diagnostics go, as the application's do.
  std::string debug_log() const { return testing::read_file(testing::debug_log_in(home_.path())); }
  // Waits until the debug log holds `text`: a loaded machine may take seconds to move or reopen a
  // stream, and the checks after are about the recording, not about speed.
  bool wait_for_log(const std::string& text) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (debug_log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  // The usual desktop umask, under which the recordings must still be the user's alone.
  testing::Umask loose_umask_{022};
  testing::PrivateAudioServer server_;
  testing::WarmReader warm_sys_{server_.address(), "sys_out.monitor"};
  testing::WarmReader warm_mic_{server_.address(), "mic_src"};
  TempDir home_;
  std::unique_ptr<ChildProcess> driver_;
  std::vector<util::Json> events_;
};

// The capture's main paths run against PulseAudio and against PipeWire's PulseAudio service.
class DriverCaptureOn : public DriverCapture,
                        public ::testing::WithParamInterface<testing::AudioServerKind> {
 protected:
  DriverCaptureOn() : DriverCapture({.kind = GetParam()}) {}
};

INSTANTIATE_TEST_SUITE_P(Servers, DriverCaptureOn,
                         ::testing::Values(testing::AudioServerKind::PulseAudio,
                                           testing::AudioServerKind::PipeWire),
                         [](const auto& info) { return std::string(testing::name(info.param)); });

TEST_P(DriverCaptureOn, RecordsSystemAudioAndMicrophone) {
  testing::TonePlayer system(server_.address(), "sys_out", 2, [](std::uint64_t f, unsigned c) {
    return static_cast<float>(0.4 * std::sin(2 * M_PI * (c ? 660.0 : 440.0) * f / 48000.0));
  });
  testing::TonePlayer microphone(server_.address(), "mic_in", 1, testing::sine(1000.0, 0.4));
  ASSERT_TRUE(system.started() && microphone.started());

  const auto started = request(1, "start_capture", {{"micLanguage", "ko"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  const auto busy = request(2, "start_capture");
  EXPECT_EQ(busy.value("err", ""), "Capture already in progress");
  std::this_thread::sleep_for(6s);
  const auto stopped = request(3, "stop_capture");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
  const auto& stats = stopped["ok"];

  const fs::path folder = stats["audio_dir"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), data_dir() / "audio");
  const auto frames = stats["frames_written"].get<std::uint64_t>();
  const auto mic_frames = stats["mic_frames_written"].get<std::uint64_t>();
  EXPECT_GT(frames, 3u * 48000u) << stats.dump();
  EXPECT_GT(mic_frames, 3u * 48000u) << stats.dump();
  EXPECT_EQ(stats["mic_buffers_received"], 0);
  EXPECT_GT(stats["buffers_received"].get<std::uint64_t>(), 0u);
  EXPECT_GE(stats["system_segments_written"].get<std::uint64_t>(), 1u);
  EXPECT_FALSE(stats["drm_detected"].get<bool>());
  EXPECT_GT(stats["peak_system_dbfs"].get<double>(), -20.0);

  const auto sys = testing::decode_opus(folder / "sys.opus");
  const auto mic = testing::decode_opus(folder / "mic.opus");
  ASSERT_TRUE(sys.ok && mic.ok);
  EXPECT_EQ(static_cast<std::uint64_t>(sys.pcm_total), frames);
  EXPECT_EQ(static_cast<std::uint64_t>(mic.pcm_total), mic_frames);
  // The tones come back: 440 Hz left and 660 Hz right in the system audio, 1 kHz from the mic.
  EXPECT_EQ(strongest(last_second(channel(sys.pcm, 0))), 440.0);
  EXPECT_EQ(strongest(last_second(channel(sys.pcm, 1))), 660.0);
  EXPECT_EQ(strongest(last_second(channel(mic.pcm, 0))), 1000.0);
  for (const fs::path& made : {data_dir(), data_dir() / "audio", folder}) {
    EXPECT_EQ(testing::mode_of(made), 0700u) << made;
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(testing::mode_of(entry.path()), 0600u) << entry.path();
  }

  const auto listed = request(4, "list_audio_segments", {{"dir", folder.string()}});
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  EXPECT_EQ(listed["ok"]["sys"], util::Json::array({(folder / "sys.opus").string()}));
  EXPECT_EQ(listed["ok"]["mic"], util::Json::array({(folder / "mic.opus").string()}));
  EXPECT_EQ(request(5, "stop_capture").value("err", ""), "No capture in progress");
  driver_->close_stdin();
  driver_->wait();
}

// The user switches the output mid-meeting (a headset plugged in): what plays on the new output
// is recorded from then on, and the capture is not taken for silenced playback.
TEST_P(DriverCaptureOn, FollowsTheDefaultOutputSwitchedMidCapture) {
  ASSERT_TRUE(server_.pactl(
      {"load-module", "module-null-sink", "sink_name=headset", "rate=48000", "channels=2"}));
  testing::WarmReader warm_headset{server_.address(), "headset.monitor"};
  // The speakers play on the default output, so the server moves them along to the new default
  // (streams on the default follow it): softer than the headset, they never drown it there.
  testing::TonePlayer speakers(server_.address(), "sys_out", 2, testing::sine(440.0, 0.2));
  testing::TonePlayer headset(server_.address(), "headset", 2, testing::sine(1500.0, 0.4));
  ASSERT_TRUE(speakers.started() && headset.started());

  ASSERT_TRUE(request(1, "start_capture").contains("ok"));
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(server_.pactl({"set-default-sink", "headset"}));
  ASSERT_TRUE(wait_for_log("[sys] recording the default output: headset.monitor")) << debug_log();
  std::this_thread::sleep_for(3s);
  const auto stopped = request(2, "stop_capture");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
  EXPECT_FALSE(stopped["ok"]["drm_detected"].get<bool>());

  const fs::path folder = stopped["ok"]["audio_dir"].get<std::string>();
  const auto sys = testing::decode_opus(folder / "sys.opus");
  ASSERT_TRUE(sys.ok);
  const auto left = channel(sys.pcm, 0);
  // A loaded machine may open the stream a few seconds late; the first second is before the
  // switch however late it opened.
  EXPECT_EQ(strongest(first_seconds(left, 1)), 440.0);
  EXPECT_EQ(strongest(last_second(left)), 1500.0) << "the new output is not in sys.opus";
  driver_->close_stdin();
  driver_->wait();
  EXPECT_NE(debug_log().find("[sys] recording the default output: headset.monitor"),
            std::string::npos)
      << debug_log();
}

// The audio server restarts mid-meeting (as PipeWire and PulseAudio do on device changes): both
// the system audio and the microphone are recorded again afterwards.
TEST_F(DriverCapture, RecordsAgainAfterTheAudioServerRestarts) {
  auto speakers = std::make_unique<testing::TonePlayer>(server_.address(), "sys_out", 2,
                                                        testing::sine(440.0, 0.4));
  auto microphone = std::make_unique<testing::TonePlayer>(server_.address(), "mic_in", 1,
                                                          testing::sine(1000.0, 0.4));
  ASSERT_TRUE(request(1, "start_capture").contains("ok"));
  std::this_thread::sleep_for(3s);

  speakers.reset();
  microphone.reset();
  server_.restart();
  testing::WarmReader warm_sys{server_.address(), "sys_out.monitor"};
  testing::WarmReader warm_mic{server_.address(), "mic_src"};
  speakers = std::make_unique<testing::TonePlayer>(server_.address(), "sys_out", 2,
                                                   testing::sine(660.0, 0.4));
  microphone = std::make_unique<testing::TonePlayer>(server_.address(), "mic_in", 1,
                                                     testing::sine(1500.0, 0.4));
  ASSERT_TRUE(speakers->started() && microphone->started());
  ASSERT_TRUE(wait_for_log("[sys] audio server connected again")) << debug_log();
  ASSERT_TRUE(wait_for_log("[sys] recording the default output: sys_out.monitor")) << debug_log();
  ASSERT_TRUE(wait_for_log("[mic engine] sidecar restarted")) << debug_log();
  std::this_thread::sleep_for(4s);
  const auto stopped = request(2, "stop_capture");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();

  const fs::path folder = stopped["ok"]["audio_dir"].get<std::string>();
  const auto sys = testing::decode_opus(folder / "sys.opus");
  const auto mic = testing::decode_opus(folder / "mic.opus");
  ASSERT_TRUE(sys.ok && mic.ok);
  EXPECT_EQ(strongest(first_seconds(channel(sys.pcm, 0), 2)), 440.0);
  EXPECT_EQ(strongest(last_second(channel(sys.pcm, 0))), 660.0) << "no system audio after";
  EXPECT_EQ(strongest(last_second(channel(mic.pcm, 0))), 1500.0) << "no microphone after";
  driver_->close_stdin();
  driver_->wait();
  EXPECT_NE(debug_log().find("[sys] audio server connection lost"), std::string::npos);
  EXPECT_NE(debug_log().find("[mic engine] sidecar restarted"), std::string::npos);
}

// The sidecar crashes mid-meeting: it is started again, and the microphone after the restart is
// in mic.opus.
TEST_F(DriverCapture, SidecarKilledMidCaptureIsRestarted) {
  auto microphone = std::make_unique<testing::TonePlayer>(server_.address(), "mic_in", 1,
                                                          testing::sine(1000.0, 0.4));
  ASSERT_TRUE(request(1, "start_capture").contains("ok"));
  std::vector<pid_t> first;
  for (int i = 0; i < 300 && first.empty(); ++i) {
    first = children_named(driver_->pid(), "murlowen-mic");
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(first.size(), 1u);
  // A loaded machine may start the first sidecar's stream late: let it deliver 1.5 s of
  // microphone (48 kHz mono float32 on its standard output) before it dies.
  constexpr std::uint64_t kOneAndAHalfSeconds = 48000 * 4 * 3 / 2;
  for (int i = 0; i < 300 && testing::bytes_written(first[0]) < kOneAndAHalfSeconds; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(testing::bytes_written(first[0]), kOneAndAHalfSeconds);
  ::kill(first[0], SIGKILL);

  std::vector<pid_t> second;
  for (int i = 0; i < 300; ++i) {
    second = children_named(driver_->pid(), "murlowen-mic");
    if (second.size() == 1 && second[0] != first[0]) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(second.size(), 1u);
  ASSERT_NE(second[0], first[0]);
  microphone = std::make_unique<testing::TonePlayer>(server_.address(), "mic_in", 1,
                                                     testing::sine(1500.0, 0.4));
  std::this_thread::sleep_for(4s);
  const auto stopped = request(2, "stop_capture");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();

  const fs::path folder = stopped["ok"]["audio_dir"].get<std::string>();
  const auto mic = testing::decode_opus(folder / "mic.opus");
  ASSERT_TRUE(mic.ok);
  EXPECT_EQ(strongest(first_seconds(channel(mic.pcm, 0), 1)), 1000.0);
  EXPECT_EQ(strongest(last_second(channel(mic.pcm, 0))), 1500.0) << "no microphone after";
  driver_->close_stdin();
  driver_->wait();
  EXPECT_NE(debug_log().find("[mic engine] sidecar ended (signal 9); restarting in"),
            std::string::npos)
      << debug_log();
  EXPECT_NE(debug_log().find("[mic engine] sidecar restarted"), std::string::npos);
}

// A computer without a microphone: the meeting records the system audio alone.
class DriverCaptureWithoutMicrophone : public DriverCapture {
 protected:
  DriverCaptureWithoutMicrophone() : DriverCapture({.microphone = false}) {}
};

TEST_F(DriverCaptureWithoutMicrophone, RecordsSystemAudioAlone) {
  testing::TonePlayer system(server_.address(), "sys_out", 2, testing::sine(440.0, 0.4));
  ASSERT_TRUE(system.started());
  const auto status = request(1, "recording_permission_status");
  EXPECT_EQ(status["ok"]["microphone"], "granted") << status.dump();
  const auto started = request(2, "start_capture");
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  std::this_thread::sleep_for(4s);
  const auto stopped = request(3, "stop_capture");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
  const auto& stats = stopped["ok"];
  EXPECT_GT(stats["frames_written"].get<std::uint64_t>(), 2u * 48000u) << stats.dump();
  EXPECT_EQ(stats["mic_frames_written"], 0) << stats.dump();

  const fs::path folder = stats["audio_dir"].get<std::string>();
  const auto sys = testing::decode_opus(folder / "sys.opus");
  ASSERT_TRUE(sys.ok);
  EXPECT_EQ(strongest(last_second(channel(sys.pcm, 0))), 440.0);
  driver_->close_stdin();
  driver_->wait();
}

// With a speech service behind the relay both sources are transcribed live: the driver hears
// partial and final events for each, and the service sees the relay route's header and frames.
class DriverCaptureTranscribed : public DriverCapture {
 protected:
  void SetUp() override { start_driver(fmt::format("http://127.0.0.1:{}", stt_.port())); }
  testing::FakeSttServer stt_;
};

TEST_F(DriverCaptureTranscribed, EventsOfBothSourcesReachTheDriver) {
  // System audio stays below the echo gate's threshold, so the microphone's copy is transcribed.
  testing::TonePlayer system(server_.address(), "sys_out", 2, testing::sine(440.0, 0.03));
  testing::TonePlayer microphone(server_.address(), "mic_in", 1, testing::sine(1000.0, 0.4));
  ASSERT_TRUE(system.started() && microphone.started());

  const auto started = request(1, "start_capture", {{"micLanguage", "ko"}, {"sysLanguage", "en"}});
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  ASSERT_TRUE(stt_.wait_for_connections(2, 30s));
  std::this_thread::sleep_for(4s);
  const auto stopped = request(2, "stop_capture");
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump();
  // Answers and events share one ordered stream; collect what arrives until the stream is quiet.
  while (auto text = driver_->read_line(500ms)) {
    if (auto parsed = util::parse_json(*text); parsed && parsed->contains("event")) {
      events_.push_back(*parsed);
    }
  }

  for (const char* source : {"sys", "mic"}) {
    const auto heard = [&](const char* name) {
      return std::count_if(events_.begin(), events_.end(), [&](const util::Json& e) {
        return e["event"] == name && e["payload"]["source"] == source;
      });
    };
    EXPECT_GT(heard("stt_final"), 0) << source;
    EXPECT_EQ(heard("stt_error"), 0) << source;
  }
  for (const auto& e : events_) {
    if (e["event"] != "stt_final") continue;
    const auto& payload = e["payload"];
    EXPECT_EQ(payload["language"], payload["source"] == "mic" ? "ko" : "en") << e.dump();
    EXPECT_FALSE(payload["text"].get<std::string>().empty()) << e.dump();
  }
  // Each final the page was sent is kept in the recording's folder, in each source's order.
  fs::path folder;
  for (const auto& entry : fs::directory_iterator(data_dir() / "audio")) folder = entry.path();
  const auto kept = capture::read_kept_finals(folder);
  for (const char* source : {"sys", "mic"}) {
    std::vector<util::Json> sent;
    std::vector<util::Json> stored;
    for (const auto& e : events_) {
      if (e["event"] == "stt_final" && e["payload"]["source"] == source)
        sent.push_back(e["payload"]);
    }
    for (const auto& f : kept) {
      if (f.source == source) {
        stored.push_back(
            {{"text", f.text}, {"language", f.language.value_or("")}, {"source", source}});
      }
    }
    EXPECT_EQ(stored, sent) << source;
  }
  const auto records = stt_.records();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record.target, "/v1/stt/realtime");
    EXPECT_EQ(record.headers.count("authorization") ? record.headers.at("authorization") : "",
              "Bearer test-token");
    EXPECT_GT(record.frame_count, 10u);
    EXPECT_TRUE(record.end_of_audio);
  }
  driver_->close_stdin();
  driver_->wait();
}

TEST_F(DriverCapture, KilledMidCaptureLeavesFinalizedSegmentsPlayable) {
  testing::TonePlayer system(server_.address(), "sys_out", 2, testing::sine(440.0, 0.4));
  ASSERT_TRUE(request(1, "start_capture").contains("ok"));
  // Wait until the third system segment has been opened: the first two are then final.
  const auto audio = data_dir() / "audio";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  fs::path folder;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(audio, ec)) folder = e.path();
    if (!folder.empty() && fs::exists(folder / "sys-000002.opus")) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(fs::exists(folder / "sys-000002.opus"));
  driver_->kill_now(SIGKILL);
  driver_->wait();
  for (int i = 0; i < 2; ++i) {
    const auto d = testing::decode_opus(folder / fmt::format("sys-{:06}.opus", i));
    ASSERT_TRUE(d.ok) << i;
    EXPECT_EQ(d.pcm_total, 240000) << i;
  }
  EXPECT_FALSE(fs::exists(folder / "sys.opus"));
}

// Seconds of audio that the segments `<stem>-*.opus` of a folder decode to, and whether each one
// decoded.
struct OnDisk {
  double seconds = 0;
  bool decoded = true;
};

OnDisk decodable(const fs::path& folder, const std::string& stem) {
  OnDisk out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(stem + "-")) continue;
    const auto d = testing::decode_opus(entry.path());
    out.decoded = out.decoded && d.ok;
    out.seconds += static_cast<double>(d.pcm.size()) / 2 / 48000.0;
  }
  return out;
}

// How long the program records before kill -9: it ends inside its first segment, or inside its
// second.
class DriverCaptureKilled : public DriverCapture,
                            public ::testing::WithParamInterface<std::chrono::milliseconds> {};

INSTANTIATE_TEST_SUITE_P(After, DriverCaptureKilled, ::testing::Values(2500ms, 7000ms),
                         [](const auto& info) { return fmt::format("{}ms", info.param.count()); });

// Killed while it records, the program leaves each open segment readable up to about a second
// before the end, and the next start recovers a meeting of that length.
TEST_P(DriverCaptureKilled, TheOpenSegmentsKeepAllButTheLastSecond) {
  testing::TonePlayer system(server_.address(), "sys_out", 2, testing::sine(440.0, 0.4));
  testing::TonePlayer microphone(server_.address(), "mic_in", 1, testing::sine(1000.0, 0.4));
  ASSERT_TRUE(system.started() && microphone.started());
  ASSERT_TRUE(request(1, "start_capture").contains("ok"));
  // What each source captured is measured outside the files under test: the system audio at least
  // since it was seen arriving (the time before is not counted), the microphone by what the
  // sidecar handed over (48 kHz mono float32 on its standard output).
  ASSERT_TRUE(wait_for_log("[sys] 100 buffers received...")) << debug_log();
  const auto sys_arriving = std::chrono::steady_clock::now();
  std::vector<pid_t> sidecars;
  ASSERT_TRUE(testing::wait_until([&] {
    sidecars = children_named(driver_->pid(), "murlowen-mic");
    return sidecars.size() == 1;
  }));
  std::this_thread::sleep_for(GetParam());
  const double mic_captured = testing::bytes_written(sidecars[0]) / (48000.0 * 4);
  const double sys_captured =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sys_arriving).count();
  driver_->kill_now(SIGKILL);
  driver_->wait();

  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(data_dir() / "audio")) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u);
  const fs::path folder = folders[0];
  const auto sys = decodable(folder, "sys");
  const auto mic = decodable(folder, "mic");
  EXPECT_TRUE(sys.decoded && mic.decoded);
  EXPECT_GE(sys.seconds, sys_captured - 1.5) << "captured " << sys_captured << " s";
  EXPECT_GE(mic.seconds, mic_captured - 1.5) << "captured " << mic_captured << " s";
  EXPECT_FALSE(fs::exists(folder / "sys.opus"));

  start_driver("http://127.0.0.1:9");
  const auto recovered = request(2, "recover_recordings", {{"known", util::Json::array()}});
  ASSERT_TRUE(recovered.contains("ok")) << recovered.dump();
  ASSERT_EQ(recovered["ok"].size(), 1u) << recovered.dump();
  const auto& stats = recovered["ok"][0]["stats"];
  EXPECT_EQ(stats["audio_dir"], folder.string());
  EXPECT_NEAR(stats["seconds_captured"].get<double>(), sys.seconds, 0.001) << stats.dump();
  EXPECT_NEAR(stats["mic_seconds_captured"].get<double>(), mic.seconds, 0.001) << stats.dump();
  const auto joined = testing::decode_opus(folder / "sys.opus");
  ASSERT_TRUE(joined.ok);
  EXPECT_EQ(static_cast<std::uint64_t>(joined.pcm_total),
            stats["frames_written"].get<std::uint64_t>());
  for (const char* name : {"sys.opus", "mic.opus"}) {
    EXPECT_EQ(testing::opusinfo_complaints(folder / name), std::vector<std::string>{}) << name;
  }
  EXPECT_EQ(strongest(last_second(channel(joined.pcm, 0))), 440.0);
  driver_->close_stdin();
  driver_->wait();
}

}  // namespace
}  // namespace murlowen
