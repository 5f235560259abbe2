// End to end through the headless driver with the key listener on: on a display of its own, a key
// bound to XF86Fn is held with XTEST for two seconds while speech-like audio plays into the test
// microphone, then released. The driver reports "listening", "idle" and the committed text, and
// the focused text entry holds exactly that text.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "dictation_fixture.hpp"
#include "support/audio_server.hpp"
#include "support/child_process.hpp"
#include "support/x_session.hpp"
#include "support/temp_dir.hpp"
#include "support/text_entry.hpp"
#include "support_paths.hpp"

namespace murlowen {
namespace {

using namespace std::chrono_literals;

// A voice-like sound: a 180 Hz buzz with harmonics whose loudness rises and falls four times a
// second, well above the speech threshold.
float speechlike(std::uint64_t frame, unsigned) {
  const double t = static_cast<double>(frame) / 48000.0;
  const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);
  double v = 0;
  for (int h = 1; h <= 5; ++h) v += std::sin(2 * M_PI * 180.0 * h * t) / h;
  return static_cast<float>(0.25 * envelope * v);
}

TEST(DictationDriver, HoldingFnTypesTheCommittedTextIntoTheFocusedEntry) {
  const std::string said = "안녕하세요 hello 😀 ÜÄÉÑ";
  testing::PrivateX x;
  testing::PrivateAudioServer audio;
  testing::WarmReader warm(audio.address(), "mic_src");
  testing::FakeSttServer stt;
  stt.on_connection(testing::final_text_handler(said));
  testing::TempDir home;
  const KeyCode fn = x.unbound_keycodes().back();
  x.bind(fn, XStringToKeysym("XF86Fn"));
  testing::TextEntry entry(testing::bin_dir(), x.name());

  testing::ChildProcess driver(
      testing::bin_dir() / "murlowen-driver",
      testing::ChildOptions{
          .args = {"--start-fn-listener"},
          .env = {{"HOME", home.path().string()},
                  {"DISPLAY", x.name()},
                  {"MURLOWEN_RELAY_TOKEN", "test-token"},
                  {"MURLOWEN_RELAY_URL", "http://127.0.0.1:" + std::to_string(stt.port())},
                  {"SONIOX_API_KEY", std::nullopt}},
          .pipe_stdin = true});
  std::vector<util::Json> events;
  auto read_until = [&](const std::function<bool(const util::Json&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = driver.read_line(500ms);
      if (!line) continue;
      auto parsed = util::parse_json(*line);
      if (!parsed || !parsed->contains("event")) continue;
      events.push_back(*parsed);
      if (done(*parsed)) return true;
    }
    return false;
  };
  // The listener tells whether it can see the keyboard before anything is pressed.
  ASSERT_TRUE(read_until([](const util::Json& e) { return e["event"] == "dictation_ax"; }));
  ASSERT_EQ(events.back()["payload"], true);

  testing::TonePlayer voice(audio.address(), "mic_in", 1, speechlike);
  ASSERT_TRUE(voice.started());
  x.key(fn, true);
  ASSERT_TRUE(read_until([](const util::Json& e) {
    return e["event"] == "dictation_state" && e["payload"]["state"] == "listening";
  }));
  std::this_thread::sleep_for(2s);
  // A slow machine may start the microphone late: hold on until the held audio has reached the
  // service, so the check below is about the road, not about the machine's speed.
  const auto frames_sent = [&] {
    const auto r = stt.records();
    return r.empty() ? std::size_t{0} : r.front().frame_count;
  };
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       frames_sent() <= 10 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  x.key(fn, false);
  ASSERT_TRUE(read_until([](const util::Json& e) {
    return e["event"] == "dictation_committed" || e["event"] == "dictation_error";
  }));
  EXPECT_EQ(entry.wait_for_text(said), said);
  driver.close_stdin();
  driver.wait();

  std::vector<std::string> states;
  for (const auto& e : events) {
    if (e["event"] == "dictation_state") states.push_back(e["payload"]["state"]);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"listening", "idle"}));
  const auto& last = events.back();
  ASSERT_EQ(last["event"], "dictation_committed") << last.dump();
  EXPECT_EQ(last["payload"]["text"], said);
  // Held for at least two seconds after the announcement, which came 180 ms in.
  EXPECT_GE(last["payload"]["duration_ms"].get<std::uint64_t>(), 2000u);
  const auto records = stt.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_GT(records[0].frame_count, 10u);  // 120 ms frames: the held seconds reached the service
}

}  // namespace
}  // namespace murlowen
