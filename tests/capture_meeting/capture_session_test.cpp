// start_capture / stop_capture over stand-in neighbours: permissions, keys, registration and a
// synthetic audio source that goes through the real encoders, memory log and joining.
#include "capture/capture_session.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "app_state.hpp"
#include "capture/encoding.hpp"
#include "capture/folder_lock.hpp"
#include "capture/kept_finals.hpp"
#include "capture/remux.hpp"
#include "capture/rss.hpp"
#include "capture/storage_commands.hpp"
#include "commands/command_table.hpp"
#include "ogg_inspect.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "util/time.hpp"

namespace murlowen::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordingApp;
using testing::TempDir;

// Records what the commands asked of their neighbours.
struct Probe {
  std::mutex mutex;
  // A successful registration also writes its token here, so later lookups find it.
  std::map<std::string, std::string> keys;  // what resolve_key finds
  std::vector<std::string> key_lookups;
  int registrations = 0;
  std::optional<std::string> registration_stores;  // the token a registration stores
  std::optional<std::string> keyring_failure;      // the keyring's error, before any registration
  // Filled together with stt_keys and stt_apps, one entry per session, so the same index means the
  // same session in all three. The system audio session comes first and the microphone second.
  std::vector<std::pair<SttRouteSpec, SttSource>> stt_started;
  std::vector<std::string> stt_keys;
  std::vector<AppHandle*> stt_apps;  // what each transcription session emits through
  int stt_joined = 0;
  std::vector<CaptureBodyArgs*> bodies;
  std::vector<fs::path> folders;
  std::vector<bool> had_senders;
};

// Stands for a running transcription session and counts how often it is joined, which lets a test
// tell whether a stop waited for both sessions.
class JoinCounter final : public SttSessionHandle {
 public:
  explicit JoinCounter(Probe& probe) : probe_(probe) {}
  void join() override {
    std::lock_guard lock(probe_.mutex);
    ++probe_.stt_joined;
  }

 private:
  Probe& probe_;
};

// Feeds tones into the real encoders until stopped: 20 ms blocks, as fast as `pace` allows.
util::Result<CaptureStats> synthetic_body(CaptureBodyArgs args, std::chrono::milliseconds pace) {
  auto [sys_tx, sys_rx] = util::channel<std::vector<float>>();
  auto [mic_tx, mic_rx] = util::channel<std::vector<float>>();
  // Each encoder owns the receiving end of its channel and works on its own thread until the
  // sending end is dropped.
  auto sys_enc = std::async(std::launch::async, encoding::encoder_worker, std::move(sys_rx),
                            args.sys_base, "sys");
  auto mic_enc = std::async(std::launch::async, encoding::encoder_worker, std::move(mic_rx),
                            args.mic_base, "mic");
  std::atomic<bool> rss_stop{false};
  // std::async copies its arguments and an atomic cannot be copied, hence std::cref. The flag is
  // declared before the future, so it outlives the sampler.
  auto rss = std::async(std::launch::async, rss::rss_sampler, args.rss_log, std::cref(rss_stop));
  std::uint64_t frames = 0;
  while (!args.stop->load()) {
    // 960 frames are 20 ms at 48 kHz. The running frame count goes along with each request (0,
    // 960, 1920 and so on), so the tone carries on across blocks instead of starting over.
    auto block = testing::stereo_tone(960, frames);
    // Only the system audio is copied to transcription; the microphone's sender is held but gets
    // no blocks.
    if (args.sys_stt) args.sys_stt->send(block);
    sys_tx.send(block);
    mic_tx.send(block);
    frames += 960;
    std::this_thread::sleep_for(pace);
  }
  // Everything is told to end before the first wait. An early return below still blocks in the
  // destructors of the remaining futures, which would hang if their worker had not been told to
  // stop.
  rss_stop = true;
  sys_tx.reset();
  mic_tx.reset();
  // Dropping the transcription senders lets the receiving side see the end of its audio.
  args.sys_stt.reset();
  args.mic_stt.reset();
  auto sys = sys_enc.get();
  if (!sys) return std::move(sys).error().context("System audio encoder worker failed");
  auto mic = mic_enc.get();
  if (!mic) return std::move(mic).error().context("Microphone encoder worker failed");
  auto rss_stats = rss.get();
  if (!rss_stats) return std::move(rss_stats).error().context("RSS sampler worker failed");
  // Joining the segments has to wait until both encoders have returned, as only then are all
  // segments written. The joined files land in the folder of the base paths, and what joining
  // prints is kept out of the test output.
  const auto folder = args.sys_base.parent_path();
  ::testing::internal::CaptureStdout();
  (void)encoding::remux_segments_into_single_stream(folder, "sys");
  (void)encoding::remux_segments_into_single_stream(folder, "mic");
  ::testing::internal::GetCapturedStdout();
  CaptureStats stats;
  stats.frames_written = sys->samples;
  // Dividing by a floating-point 48000 keeps the fraction: 72000 samples give 1.5 seconds.
  stats.seconds_captured = sys->samples / 48000.0;
  stats.mic_frames_written = mic->samples;
  stats.mic_seconds_captured = mic->samples / 48000.0;
  stats.system_segments_written = sys->segments;
  stats.system_bytes_written = sys->bytes;
  stats.mic_segments_written = mic->segments;
  stats.mic_bytes_written = mic->bytes;
  stats.rss = *rss_stats;
  stats.audio_dir = folder.string();
  return stats;
}

class CaptureCommands : public ::testing::Test {
 protected:
  void SetUp() override { bind(); }

  // Builds a fresh command table, so a test that calls this again replaces the one from SetUp.
  // Without a body the synthetic audio source runs. The running session lives in the app state and
  // not in the table.
  void bind(std::function<util::Result<CaptureStats>(AppHandle&, CaptureBodyArgs)> body = {}) {
    CaptureDeps deps;
    // Read at each call, so a test can change permissions_ between two starts without binding
    // again.
    deps.permissions = [this] { return permissions_; };
    deps.resolve_key = [this](std::string_view name) -> std::optional<std::string> {
      std::lock_guard lock(probe_.mutex);
      // Lookups that find nothing are noted too, so an empty list proves that no key was asked for
      // at all.
      probe_.key_lookups.emplace_back(name);
      const auto it = probe_.keys.find(std::string(name));
      if (it == probe_.keys.end()) return std::nullopt;
      return it->second;
    };
    deps.relay_token = [this](AppHandle&) -> util::Result<std::string> {
      std::lock_guard lock(probe_.mutex);
      // The order matters: a keyring failure answers before anything is counted, then a stored
      // token is returned, and only a missing token counts as a registration. With no failure and
      // no token, registrations rises by one even if the registration then fails.
      if (probe_.keyring_failure) return util::Error(*probe_.keyring_failure);
      const auto it = probe_.keys.find("MURLOWEN_RELAY_TOKEN");
      if (it != probe_.keys.end()) return it->second;
      ++probe_.registrations;
      if (!probe_.registration_stores) {
        // The context becomes the outer message and the first text its cause, which the log prints
        // as "site request failed: connect failed".
        return util::make_error("connect failed").context("site request failed");
      }
      // Stored as a real registration would do, so the next start finds the token and does not
      // register again.
      probe_.keys["MURLOWEN_RELAY_TOKEN"] = *probe_.registration_stores;
      return *probe_.registration_stores;
    };
    deps.relay_ws_url = [](AppHandle&) { return std::string("ws://127.0.0.1:9/v1/stt/realtime"); };
    deps.start_stt = [this](AppHandle& app, const std::string& key, const SttRouteSpec& route,
                            SttSource source) {
      std::lock_guard lock(probe_.mutex);
      probe_.stt_apps.push_back(&app);
      probe_.stt_started.emplace_back(route, source);
      probe_.stt_keys.push_back(key);
      auto [tx, rx] = util::channel<std::vector<float>>();
      // Keeps the receiving end alive for the whole test, so the blocks sent by the capture body
      // have somewhere to go and can be read back.
      stt_receivers_.push_back(std::move(rx));
      return StartedStt{std::move(tx), std::make_unique<JoinCounter>(probe_)};
    };
    deps.capture_body = [this, body](AppHandle& app,
                                     CaptureBodyArgs args) -> util::Result<CaptureStats> {
      {
        // The lock covers only these notes. Held during the body, it would block the test and the
        // session joins for as long as the capture runs.
        std::lock_guard lock(probe_.mutex);
        probe_.folders.push_back(args.sys_base.parent_path());
        probe_.had_senders.push_back(args.sys_stt.has_value() && args.mic_stt.has_value());
      }
      if (body) return body(app, std::move(args));
      return synthetic_body(std::move(args), 1ms);
    };
    table_ = std::make_unique<commands::CommandTable>();
    bind_capture_commands(*table_, std::move(deps));
  }

  commands::Outcome call(const std::string& name, util::Json args = util::Json::object()) {
    return app_.call(*table_, name, args, 60s);
  }

  std::future<commands::Outcome> call_async(const std::string& name) {
    // Shared with the callback, because the answer may come after this function has returned.
    auto done = std::make_shared<std::promise<commands::Outcome>>();
    auto answer = done->get_future();
    table_->dispatch(
        name, util::Json::object(), [done](commands::Outcome o) { done->set_value(std::move(o)); },
        app_);
    return answer;
  }

  // Declared before app_, which is built on its path. Members are destroyed in reverse order, so
  // the folder outlives the app.
  TempDir tmp_;
  RecordingApp app_{tmp_.path()};
  RecordingPermissions permissions_{"granted", true, true};
  Probe probe_;
  std::vector<util::Receiver<std::vector<float>>> stt_receivers_;
  std::unique_ptr<commands::CommandTable> table_;
};

TEST_F(CaptureCommands, PermissionsAreCheckedFirst) {
  struct Case {
    RecordingPermissions permissions;
    const char* mic;
    const char* screen;
  };
  // The two flags after the microphone's state are separate: the message takes the microphone text
  // as it is, while the last flag decides the system audio text, "granted" for true and "not
  // determined" for false.
  const Case cases[] = {
      {{"not determined", false, true}, "not determined", "granted"},
      {{"denied", false, false}, "denied", "not determined"},
      {{"granted", true, false}, "granted", "not determined"},
      {{"restricted", false, true}, "restricted", "granted"},
  };
  for (const auto& c : cases) {
    permissions_ = c.permissions;
    auto answer = call("start_capture");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              fmt::format("Recording permissions are missing (Microphone: {}, System Audio: {}). "
                          "Open the first-run checklist or the desktop's Sound settings, make "
                          "sure the sound server is running and has an output, then start the "
                          "recording again.",
                          c.mic, c.screen));
  }
  // A refusal for permissions comes before any key lookup or registration, and leaves the capture
  // slot empty.
  EXPECT_TRUE(probe_.key_lookups.empty());
  EXPECT_EQ(probe_.registrations, 0);
  EXPECT_FALSE(*app_.state().capture_session.lock());
}

TEST_F(CaptureCommands, ByokNeedsBothKeys) {
  const std::string byok_text =
      "Soniox and Upstage keys are required in BYOK mode. Add them in Settings → Keys.";
  struct Case {
    std::map<std::string, std::string> keys;
    const char* mode;
    bool starts;
  };
  // The mode is matched without regard to case or surrounding white space, so " BYOK " and
  // "\tbYoK\n" both count. A relay token does not stand in for the user's own keys.
  const Case cases[] = {
      {{{"SONIOX_API_KEY", "s"}}, "byok", false},
      {{{"UPSTAGE_API_KEY", "u"}}, " BYOK ", false},
      {{{"MURLOWEN_RELAY_TOKEN", "t"}}, "Byok", false},
      {{{"SONIOX_API_KEY", "s"}, {"UPSTAGE_API_KEY", "u"}}, "\tbYoK\n", true},
  };
  for (const auto& c : cases) {
    // Replaces the whole map, so no key from the previous case is left over.
    probe_.keys = c.keys;
    auto answer = call("start_capture", {{"providerMode", c.mode}});
    EXPECT_EQ(answer.ok(), c.starts) << c.mode;
    if (!answer) {
      EXPECT_EQ(answer.error().message(), byok_text);
    }
  }
  EXPECT_EQ(probe_.registrations, 0);
  // Only the last case started a capture, and this ends it. The two sessions counted below are
  // therefore its own.
  ASSERT_TRUE(call("stop_capture"));
  // Byok transcription: the user's key, the service's own address, no authorization.
  ASSERT_EQ(probe_.stt_started.size(), 2u);
  // Both sessions get the Soniox key "s"; the Upstage key is required at the start but is not
  // handed to transcription.
  EXPECT_EQ(probe_.stt_keys, (std::vector<std::string>{"s", "s"}));
  EXPECT_EQ(probe_.stt_started[0].first.url, app_.settings().stt_realtime_url);
  EXPECT_FALSE(probe_.stt_started[0].first.authorization);
}

TEST_F(CaptureCommands, HostedRegistersOnceWhenTheTokenIsMissing) {
  // Registration fails: its error is logged and the Korean text answers.
  ::testing::internal::CaptureStderr();
  auto refused = call("start_capture", {{"providerMode", "hosted"}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Murlowen 접속 토큰을 받지 못했습니다. 네트워크 연결을 확인한 뒤 다시 시도해 주세요.");
  // The log carries the whole chain, outer text first, while the answer above holds only the text
  // meant for the user.
  EXPECT_NE(err.find("[registration] on-demand register failed: site request failed: connect "
                     "failed\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(probe_.registrations, 1);

  // A keyring in the way (locked with its prompt dismissed, or silent) is said as such: the
  // network is not blamed, and no registration is tried without the keyring.
  for (const char* cause : {"keyring unavailable: the keyring is locked and its unlock prompt was "
                            "dismissed",
                            "keyring unavailable: the Secret Service did not answer within 15000 "
                            "ms"}) {
    // Names the cause in each failure message, since both rounds run the same checks.
    SCOPED_TRACE(cause);
    probe_.keyring_failure = cause;
    ::testing::internal::CaptureStderr();
    auto locked = call("start_capture", {{"providerMode", "hosted"}});
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(locked);
    EXPECT_TRUE(locked.error().message().starts_with("키링이 잠겨 있거나 응답하지 않아"))
        << locked.error().message();
    EXPECT_NE(locked.error().message().find("The keyring is locked or not answering"),
              std::string::npos);
    EXPECT_EQ(locked.error().message().find("네트워크"), std::string::npos);
    EXPECT_NE(log.find(std::string("[registration] on-demand register failed: ") + cause),
              std::string::npos)
        << log;
    // Still the one attempt from the first start: the keyring's error returned before the counter.
    EXPECT_EQ(probe_.registrations, 1);
  }
  probe_.keyring_failure.reset();

  // Registration stores a token: the capture starts, transcribing through the relay.
  probe_.registration_stores = "tok";
  // No provider mode is given, and the capture takes the hosted route. " EN " is trimmed and
  // matched without regard to case.
  ASSERT_TRUE(call("start_capture", {{"micLanguage", "ko"}, {"sysLanguage", " EN "}}));
  // Two attempts so far: the one that failed at the top and this one.
  EXPECT_EQ(probe_.registrations, 2);
  ASSERT_EQ(probe_.stt_started.size(), 2u);
  const auto& [sys_route, sys_source] = probe_.stt_started[0];
  const auto& [mic_route, mic_source] = probe_.stt_started[1];
  EXPECT_EQ(sys_source, SttSource::Sys);
  EXPECT_EQ(mic_source, SttSource::Mic);
  EXPECT_EQ(sys_route.url, "ws://127.0.0.1:9/v1/stt/realtime");
  EXPECT_EQ(sys_route.authorization, "Bearer tok");
  EXPECT_EQ(sys_route.language, stt::SttLanguage::English);
  EXPECT_EQ(mic_route.language, stt::SttLanguage::Korean);
  // On the relay route the key is just the word "relay"; the token travels in the authorization
  // header value checked above.
  EXPECT_EQ(probe_.stt_keys, (std::vector<std::string>{"relay", "relay"}));
  ASSERT_TRUE(call("stop_capture"));
  // The stop has answered, so both sessions must have been joined by now.
  EXPECT_EQ(probe_.stt_joined, 2);
  // With a token present no further registration happens.
  ASSERT_TRUE(call("start_capture"));
  ASSERT_TRUE(call("stop_capture"));
  EXPECT_EQ(probe_.registrations, 2);
}

TEST_F(CaptureCommands, OneCaptureAtATimeAndStopWithoutOne) {
  probe_.keys["MURLOWEN_RELAY_TOKEN"] = "tok";
  // Holds the body open after its stop was requested, which stretches the short moment between
  // stop and finish so that the test can act inside it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finishing{false};
  bind([&](AppHandle&, CaptureBodyArgs args) -> util::Result<CaptureStats> {
    while (!args.stop->load()) std::this_thread::sleep_for(5ms);
    // Set only after the stop flag was seen, so once the test reads true, the first stop is known
    // to be under way.
    finishing = true;
    released.wait();
    return CaptureStats{};
  });
  auto none = call("stop_capture");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No capture in progress");
  ASSERT_TRUE(call("start_capture"));
  auto second = call("start_capture");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Capture already in progress");
  // A plain call would wait here until its limit, because the body ends only after the release
  // further down.
  auto first_stop = call_async("stop_capture");
  while (!finishing.load()) std::this_thread::sleep_for(5ms);
  // The first stop is still waiting for its capture; the slot is already empty.
  auto again = call("stop_capture");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "No capture in progress");
  release.set_value();
  ASSERT_EQ(first_stop.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(first_stop.get());
}

TEST_F(CaptureCommands, StartWhileThePreviousOneIsFinishing) {
  probe_.keys["MURLOWEN_RELAY_TOKEN"] = "tok";
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool release = false;
  // Counts the bodies that have seen their stop. Only the first to arrive gets 0 from fetch_add
  // and waits at the gate; the second gets 1 and returns at once.
  std::atomic<int> finishing{0};
  bind([&](AppHandle&, CaptureBodyArgs args) -> util::Result<CaptureStats> {
    while (!args.stop->load()) std::this_thread::sleep_for(5ms);
    if (finishing.fetch_add(1) == 0) {
      std::unique_lock lock(gate_mutex);
      gate_cv.wait(lock, [&] { return release; });
    }
    CaptureStats stats;
    // The folder is the only thing filled in, as it tells the two captures' answers apart.
    stats.audio_dir = args.sys_base.parent_path().string();
    return stats;
  });
  ASSERT_TRUE(call("start_capture"));
  auto first_stop = call_async("stop_capture");
  while (finishing.load() == 0) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(5ms);  // distinct start milliseconds
  // Must be accepted: the slot was emptied by the first stop, although that capture's thread has
  // not ended.
  ASSERT_TRUE(call("start_capture"));
  auto second = call("stop_capture");
  ASSERT_TRUE(second);
  {
    std::lock_guard lock(gate_mutex);
    // Changed under the mutex, so the waiting body cannot check the old value and then miss the
    // notification.
    release = true;
  }
  gate_cv.notify_all();
  auto first = first_stop.get();
  ASSERT_TRUE(first);
  // Each stop answers for its own capture, even though the second one finished first.
  EXPECT_NE((*first)["audio_dir"], (*second)["audio_dir"]);
}

TEST_F(CaptureCommands, BodyFailureAnswersAtStop) {
  probe_.keys["MURLOWEN_RELAY_TOKEN"] = "tok";
  // Fails at once without waiting for a stop, as a capture does whose audio device cannot be
  // opened.
  bind([](AppHandle&, CaptureBodyArgs) -> util::Result<CaptureStats> {
    return util::make_error("sound server said no").context("Failed to start system audio capture");
  });
  ASSERT_TRUE(call("start_capture"));
  // Gives the body time to return, so that the next check sees a capture that has already failed.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(*app_.state().capture_session.lock());  // kept until stopped
  auto answer = call("stop_capture");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Failed to start system audio capture");
  // A single text: the inner cause, "sound server said no", is not part of the answer.
  EXPECT_EQ(answer.error().texts().size(), 1u);
  // The sessions were started before the body failed, and the stop still joins both.
  EXPECT_EQ(probe_.stt_joined, 2);
}

TEST_F(CaptureCommands, PanickedCaptureThread) {
  probe_.keys["MURLOWEN_RELAY_TOKEN"] = "tok";
  bind([](AppHandle&, CaptureBodyArgs) -> util::Result<CaptureStats> {
    // Leaves the body as an exception instead of an error result. The stop must turn it into an
    // ordinary answer.
    throw std::runtime_error("boom");
  });
  ASSERT_TRUE(call("start_capture"));
  auto answer = call("stop_capture");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Capture thread panicked");
  // Unlike the failure returned as a result, this path joins neither session.
  EXPECT_EQ(probe_.stt_joined, 0);
}

TEST_F(CaptureCommands, WithoutATranscriptionKeyTheCaptureStillRecords) {
  // Hosted with a token present at the check but gone when the capture starts cannot happen
  // through the commands; a missing key is reached through spawn_capture directly.
  CaptureDeps deps;
  // Finds no key whatever the name, which puts spawn_capture on its path without transcription.
  // The dependencies not set here stay empty, so this path must not call them.
  deps.resolve_key = [](std::string_view) { return std::nullopt; };
  deps.start_stt = [this](AppHandle&, const std::string&, const SttRouteSpec&, SttSource) {
    // Borrows the join counter to count calls; the zero checked at the end means that no session
    // was started.
    ++probe_.stt_joined;  // must never be called
    return StartedStt{};
  };
  deps.capture_body = [this](AppHandle&, CaptureBodyArgs args) {
    // With no session there is no sender, and the body has to cope with empty ones.
    EXPECT_FALSE(args.sys_stt);
    EXPECT_FALSE(args.mic_stt);
    probe_.folders.push_back(args.sys_base.parent_path());
    return synthetic_body(std::move(args), 1ms);
  };
  ::testing::internal::CaptureStdout();
  auto session = spawn_capture(app_, deps, true, stt::SttLanguage::Auto, stt::SttLanguage::Auto);
  // Ended before the stop is requested, because the synthetic body captures standard output itself
  // while joining and GoogleTest allows only one such capture at a time.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[capture] provider STT token/key not set — STT disabled (caption unavailable)\n");
  std::this_thread::sleep_for(300ms);
  // finish waits for the body, which runs until the stop flag is set, so the request must come
  // first.
  session->request_stop();
  auto stats = session->finish();
  ASSERT_TRUE(stats) << stats.error().chain();
  EXPECT_GT(stats->frames_written, 0u);
  EXPECT_EQ(probe_.stt_joined, 0);
  ASSERT_EQ(probe_.folders.size(), 1u);
  EXPECT_TRUE(fs::exists(probe_.folders[0] / "sys.opus"));
}

TEST_F(CaptureCommands, RecordsIntoATimestampedSessionFolder) {
  probe_.keys["MURLOWEN_RELAY_TOKEN"] = "tok";
  // Taken on both sides of the recording: the folder is named after its start in milliseconds,
  // which must fall between the two.
  const auto before = util::now_millis();
  ASSERT_TRUE(call("start_capture"));
  // Blocks are made about every millisecond, faster than real time. More than 50 blocks of 960
  // frames are enough to pass the 48000 checked below.
  std::this_thread::sleep_for(1500ms);
  auto answer = call("stop_capture");
  const auto after = util::now_millis();
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_EQ(probe_.folders.size(), 1u);
  const auto folder = probe_.folders[0];
  EXPECT_EQ(folder.parent_path(), tmp_.path() / "audio");
  const auto stamp = std::stoull(folder.filename().string());
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  const auto& stats = *answer;
  EXPECT_EQ(stats["audio_dir"], folder.string());
  EXPECT_EQ(stats["rss"]["log_path"], (folder / "rss.log").string());
  EXPECT_GE(stats["rss"]["samples"].get<std::uint64_t>(), 1u);
  // What was encoded is what the joined files hold, to the sample.
  const auto sys = testing::decode_opus(folder / "sys.opus");
  const auto mic = testing::decode_opus(folder / "mic.opus");
  ASSERT_TRUE(sys.ok && mic.ok);
  EXPECT_EQ(static_cast<std::uint64_t>(sys.pcm_total),
            stats["frames_written"].get<std::uint64_t>());
  EXPECT_EQ(static_cast<std::uint64_t>(mic.pcm_total),
            stats["mic_frames_written"].get<std::uint64_t>());
  EXPECT_GT(stats["frames_written"].get<std::uint64_t>(), 48000u);
  // The samples are interleaved stereo, so half their number is the count of frames. Opus is
  // lossy, so the tone is compared by correlation and not by equal samples.
  EXPECT_GT(testing::best_correlation(testing::stereo_tone(sys.pcm.size() / 2), sys.pcm, 0), 0.9);
  EXPECT_TRUE(fs::exists(folder / "rss.log"));
  // The transcription copy of the system audio reached its session.
  ASSERT_EQ(stt_receivers_.size(), 2u);
  // The first receiver belongs to the system audio session, the only one the synthetic body feeds.
  EXPECT_TRUE(stt_receivers_[0].try_recv().has_value());
}

// Between the stop and the page storing its meeting, another copy of the program starting on the
// same home (a second login) must not take the just-joined recording for one left behind.
TEST_F(CaptureCommands, AStoppedRecordingStaysHeldUntilThePageHasStoredIt) {
  probe_.keys["MURLOWEN_RELAY_TOKEN"] = "tok";
  ASSERT_TRUE(call("start_capture"));
  // Some audio on disk first, so that the folder is one a recovery would take up.
  const auto some_audio = [this] {
    // Polled while the capture runs. The folder is noted by the capture's own thread, so the list
    // may still be empty at first.
    std::lock_guard lock(probe_.mutex);
    if (probe_.folders.empty()) return false;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(probe_.folders[0], ec)) {
      // Looks at the name's beginning because during the recording the audio lies in segments; the
      // joined file comes only with the stop.
      if (entry.path().filename().string().starts_with("sys") && entry.file_size(ec) > 0) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(testing::wait_until(some_audio));
  auto stopped = call("stop_capture");
  ASSERT_TRUE(stopped) << stopped.error().message();
  const std::string folder = (*stopped)["audio_dir"];
  ASSERT_TRUE(fs::exists(fs::path(folder) / "sys.opus"));

  // A second app on the same data folder plays the other copy of the program, with its own state
  // and its own command table.
  RecordingApp other_copy(tmp_.path());
  commands::CommandTable storage;
  bind_storage_commands(storage);
  // The confirmation has to go through the app that made the recording, as that one holds the
  // folder.
  bind_storage_commands(*table_);
  const auto leftovers = [&] {
    auto found = other_copy.call(storage, "recover_recordings", {{"known", util::Json::array()}});
    // A failed command is reported here and then counts as 0, so the zero expected by the callers
    // cannot hide it.
    EXPECT_TRUE(found) << found.error().message();
    return found ? found->size() : 0u;
  };
  EXPECT_EQ(leftovers(), 0u);
  // The recording app still holds the lock, though its capture has ended.
  EXPECT_FALSE(FolderLock::try_lock(folder));
  // Stored: the folder is let go, marked so that no copy takes it up later either.
  ASSERT_TRUE(call("confirm_recovered", {{"dirs", {folder}}}));
  // The lock obtained here is not kept beyond this line, so the zero that follows has to come from
  // the mark on the folder and not from a held lock.
  EXPECT_TRUE(FolderLock::try_lock(folder));
  EXPECT_EQ(leftovers(), 0u);
}

// A page loaded again during a recording (its web process died) asks what runs: the answer gives
// the real start, the folder, what the capture runs with and every final the page was sent, in
// the order it was sent them, so the page merges them into the utterances it had shown.
TEST_F(CaptureCommands, ARunningCaptureIsDescribedToAPageLoadedDuringIt) {
  probe_.keys = {{"SONIOX_API_KEY", "s"}, {"UPSTAGE_API_KEY", "u"}};
  const auto status = [this] {
    auto answer = call("capture_status");
    EXPECT_TRUE(answer) << answer.error().message();
    return answer ? *answer : util::OrderedJson();
  };
  // With nothing running the answer has this one field and no empty folder or list beside it.
  EXPECT_EQ(status(), (util::OrderedJson{{"recording", false}}));

  const auto before = util::now_millis();
  ASSERT_TRUE(call("start_capture",
                   {{"providerMode", "byok"}, {"micLanguage", "ko"}, {"sysLanguage", "en"}}));
  const auto after = util::now_millis();
  ASSERT_EQ(probe_.stt_apps.size(), 2u);
  // start_capture can answer before the capture thread has noted its folder, so the test waits for
  // it.
  ASSERT_TRUE(testing::wait_until([this] {
    std::lock_guard lock(probe_.mutex);
    return !probe_.folders.empty();
  }));
  // Each session emits through the handle it was given at its start. Sending through these
  // handles, and not through app_, is what takes the events along the path that keeps finals.
  AppHandle& sys = *probe_.stt_apps[0];
  AppHandle& mic = *probe_.stt_apps[1];

  // Nothing heard yet.
  auto answer = status();
  EXPECT_TRUE(answer["finals"].empty());

  // Both sessions send at once, as they do in a meeting; partials, errors and finals without
  // words pass as they come.
  const auto send = [](AppHandle& app, const char* source, const char* language, int n) {
    for (int i = 0; i < n; ++i) {
      app.emit("stt_partial", {{"text", "p"}, {"language", language}, {"source", source}});
      util::OrderedJson text = fmt::format("{} {}.", source, i);
      // Every 17th final is blank: 0, 17 and so on up to 136, so 9 of the 150 from each source.
      // They still count towards the 300 expected below.
      if (i % 17 == 0) text = " ";
      // Every fifth final has a null language, which must come back as null and not as a missing
      // field or the session's language.
      app.emit("stt_final", {{"text", text},
                             {"language", i % 5 == 0 ? util::OrderedJson(nullptr) : language},
                             {"source", source}});
    }
  };
  const auto sent_from = util::now_millis();
  // std::thread copies its arguments, so std::ref is needed to emit through the session's own
  // handle.
  std::thread sys_thread(send, std::ref(sys), "sys", "en", 150);
  std::thread mic_thread(send, std::ref(mic), "mic", "ko", 150);
  sys_thread.join();
  mic_thread.join();
  const auto sent_until = util::now_millis();
  // An error event must leave the list of finals as it is.
  mic.emit("stt_error", {{"code", nullptr}, {"message", "x"}, {"source", "mic"}});

  answer = status();
  ASSERT_EQ(answer["recording"], true);
  ASSERT_EQ(probe_.folders.size(), 1u);
  const auto started_at = answer["started_at"].get<std::uint64_t>();
  EXPECT_GE(started_at, before);
  EXPECT_LE(started_at, after);
  EXPECT_EQ(probe_.folders[0].filename().string(), std::to_string(started_at));
  EXPECT_EQ(answer["audio_dir"], probe_.folders[0].string());
  EXPECT_EQ(answer["provider_mode"], "byok");
  EXPECT_EQ(answer["mic_language"], "ko");
  EXPECT_EQ(answer["sys_language"], "en");

  // Exactly the finals the page heard, in its order, with when each came.
  const auto heard = app_.events_named("stt_final");
  const auto& finals = answer["finals"];
  ASSERT_EQ(finals.size(), heard.size());
  ASSERT_EQ(finals.size(), 300u);
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const auto& payload = heard[i].payload;
    EXPECT_EQ(finals[i]["source"], payload["source"]) << i;
    EXPECT_EQ(finals[i]["text"], payload["text"]) << i;
    EXPECT_EQ(finals[i]["language"], payload["language"]) << i;
    const auto arrived = finals[i]["arrived_at"].get<std::uint64_t>();
    // Arrival times may repeat within a millisecond but must not go backwards, and none may lie
    // before the sending began.
    EXPECT_GE(arrived, std::max(last, sent_from)) << i;
    EXPECT_LE(arrived, sent_until) << i;
    last = arrived;
  }
  // The same finals are kept beside the recording for a start after a crash.
  const auto on_disk = read_kept_finals(probe_.folders[0]);
  ASSERT_EQ(on_disk.size(), finals.size());
  // Compares whole entries, arrival times included, so a recovery from disk gives the page the
  // same data as the running capture.
  for (std::size_t i = 0; i < on_disk.size(); ++i) EXPECT_EQ(on_disk[i].to_json(), finals[i]) << i;

  // Once stopped there is nothing to pick up, even while it still finishes.
  ASSERT_TRUE(call("stop_capture"));
  EXPECT_EQ(status(), (util::OrderedJson{{"recording", false}}));
}

TEST(SessionFolder, AppDataOrTemporaryFolder) {
  // With a known data folder the recording goes under "audio", in a folder named by the start time
  // alone.
  EXPECT_EQ(session_folder(std::filesystem::path("/d"), 1760000000123),
            std::filesystem::path("/d/audio/1760000000123"));
  const util::Result<std::filesystem::path> unknown = util::make_error("no folder");
  // When the data folder cannot be found, the error is not passed on: the recording goes to the
  // system's temporary folder, and the prefix marks it among other programs' files.
  EXPECT_EQ(session_folder(unknown, 42), std::filesystem::temp_directory_path() / "murlowen-42");
}

}  // namespace
}  // namespace murlowen::capture
