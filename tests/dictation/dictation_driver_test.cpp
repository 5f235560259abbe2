// End to end through the headless driver with the key listener on: on a display of its own, a key
// bound to XF86Fn is held with XTEST for two seconds while speech-like audio plays into the test
// microphone, then released. The driver reports "listening", "idle" and the committed text, and
// the focused text entry holds exactly that text.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include "dictation_fixture.hpp"
#include "support/audio_server.hpp"
#include "support/child_process.hpp"
#include "support/driver_run.hpp"
#include "support/temp_dir.hpp"
#include "support/text_entry.hpp"
#include "support/x_session.hpp"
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

// Readiness in a real session: with no key bound to XF86Fn nothing can start a dictation, so
// neither "accessibility_status" nor "dictation_ax" may claim it; binding one with xmodmap while
// the program runs makes both true at the next poll, and unbinding it makes them false again.
TEST(DictationDriver, ReadinessFollowsAKeyBoundToXF86Fn) {
  testing::PrivateX x;
  testing::TempDir home;
  const KeyCode fn = x.unbound_keycodes().back();
  testing::ChildProcess driver(testing::bin_dir() / "murlowen-driver",
                               testing::ChildOptions{.args = {"--start-fn-listener"},
                                                     .env = {{"HOME", home.path().string()},
                                                             {"DISPLAY", x.name()},
                                                             {"MURLOWEN_RELAY_TOKEN", std::nullopt},
                                                             {"SONIOX_API_KEY", std::nullopt}},
                                                     .pipe_stdin = true});
  int next_id = 0;
  std::vector<bool> ax;
  // Reads lines until `done`; "dictation_ax" events are kept on the way.
  const auto read_until = [&](const std::function<bool(const util::Json&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = driver.read_line(500ms);
      if (!line) continue;
      auto parsed = util::parse_json(*line);
      if (!parsed) continue;
      if (parsed->value("event", "") == "dictation_ax") ax.push_back(parsed->at("payload"));
      if (done(*parsed)) return true;
    }
    return false;
  };
  const auto status = [&] {
    const int id = ++next_id;
    driver.write_stdin(testing::driver_request(id, "accessibility_status").dump() + "\n");
    util::Json answer;
    EXPECT_TRUE(read_until([&](const util::Json& line) {
      if (line.value("id", -1) != id) return false;
      answer = line;
      return true;
    }));
    return answer.value("ok", util::Json()) == true;
  };
  const auto ax_becomes = [&](bool value) {
    return read_until([&](const util::Json& line) {
      return line.value("event", "") == "dictation_ax" && line["payload"] == value;
    });
  };
  const auto xmodmap = [&](const std::string& expression) {
    testing::ChildProcess run(
        "/usr/bin/xmodmap",
        testing::ChildOptions{
            .args = {"-display", x.name(), "-e", expression}, .env = {}, .pipe_stdin = false});
    return run.wait();
  };

  ASSERT_TRUE(ax_becomes(false));
  EXPECT_FALSE(status());

  ASSERT_EQ(xmodmap("keycode " + std::to_string(fn) + " = XF86Fn"), 0);
  const auto bound = std::chrono::steady_clock::now();
  ASSERT_TRUE(ax_becomes(true));
  // The listener asks every 2 s; printed, not asserted, since a loaded machine may be slower.
  std::printf("dictation_ax true %.2f s after the key was bound\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - bound).count());
  EXPECT_TRUE(status());

  ASSERT_EQ(xmodmap("keycode " + std::to_string(fn) + " ="), 0);
  ASSERT_TRUE(ax_becomes(false));
  EXPECT_FALSE(status());
  EXPECT_EQ(ax, (std::vector<bool>{false, true, false}));
  driver.close_stdin();
  driver.wait();
}

}  // namespace
}  // namespace murlowen
