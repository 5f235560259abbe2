#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/fake_stt_server.hpp"
#include "stt/reconnect.hpp"
#include "stt/session.hpp"
#include "stt/stt_test_support.hpp"
#include "support/recording_app.hpp"

namespace murlowen::stt {
namespace {

using namespace std::chrono_literals;
using soniox::SttSource;
using testing::FakeSttServer;
using testing::frame_value;
using testsupport::fast_options;
using testsupport::frame_audio;

TEST(Reconnect, BackoffSchedule) {
  const std::uint32_t expected[] = {1, 2, 4, 8, 16, 30, 30, 30, 30, 30};
  for (std::uint32_t n = 1; n <= 10; ++n) EXPECT_EQ(backoff_seconds(n), expected[n - 1]) << n;
}

// Every opening fails: ten "reconnecting" events with the back-off sequence, the waits really
// taken, then "aborted" at the eleventh failure and nothing more.
TEST(Reconnect, GivesUpAfterTenReconnects) {
  FakeSttServer server;
  server.on_connection([](testing::FakeSttConnection& c) { c.reject(503); });
  testing::RecordingApp app;
  const auto unit = 20ms;
  auto [audio, session] = start("K", {server.url(), std::nullopt, SttLanguage::Auto}, app,
                                SttSource::Mic, std::nullopt, fast_options(unit));
  ASSERT_TRUE(app.wait_until(
      [](const auto& events) {
        return !events.empty() && events.back().payload["code"] == "aborted";
      },
      30s));
  join_stt(std::move(session));

  const auto errors = app.events_named("stt_error");
  ASSERT_EQ(errors.size(), 11u);
  const std::uint32_t delays[] = {1, 2, 4, 8, 16, 30, 30, 30, 30, 30};
  for (std::size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(errors[k].payload["code"], "reconnecting");
    EXPECT_EQ(errors[k].payload["source"], "mic");
    const std::string message = errors[k].payload["message"];
    EXPECT_EQ(message.rfind("Connection lost (Soniox WebSocket connect failed: ", 0), 0u)
        << message;
    EXPECT_NE(message.find(fmt::format("). Retrying in {}s (attempt {}/10)", delays[k], k + 1)),
              std::string::npos)
        << message;
  }
  EXPECT_EQ(errors[10].payload["code"], "aborted");
  EXPECT_EQ(std::string(errors[10].payload["message"])
                .rfind("Reconnect cap reached (10 attempts): Soniox WebSocket connect failed: ", 0),
            0u);

  const auto records = server.records();
  ASSERT_EQ(records.size(), 11u);
  for (std::size_t k = 0; k + 1 < records.size(); ++k) {
    EXPECT_GE(records[k + 1].opened_at - records[k].opened_at, unit * delays[k]) << k;
  }
}

// A lost connection may show as the end of the stream or as a reset, depending on timing.
// A dropped connection is seen by whichever side touches it first; the reason slot keeps the last
// writer, so a frame send cancelled by the failing read may report it as well.
bool is_stream_loss(const std::string& message) {
  return message.rfind("Connection lost (stream ended). ", 0) == 0 ||
         message.rfind("Connection lost (ws recv: ", 0) == 0 ||
         message.rfind("Connection lost (ws send: ", 0) == 0;
}

// A meeting session that loses its connection sends the ring's last 30 seconds again first,
// then goes on with the frames that follow.
TEST(Reconnect, MeetingSessionReplaysTheRing) {
  FakeSttServer server;
  server.script({testing::echo_handler({.drop_after = 280})});
  testing::RecordingApp app;
  auto [audio, session] = start("K", {server.url(), std::nullopt, SttLanguage::Auto}, app,
                                SttSource::Sys, std::nullopt, fast_options());
  ASSERT_TRUE(testsupport::wait_configured(server));
  for (int n = 1; n <= 280; ++n) audio.send(frame_audio(n));
  ASSERT_TRUE(server.wait_until([](const auto& r) { return !r.empty() && r[0].over; }));
  {
    // The loss is noticed when the next frame arrives.
    testsupport::AudioFeeder feeder(audio, 281);
    ASSERT_TRUE(app.wait_for("stt_error"));
    ASSERT_TRUE(
        server.wait_until([](const auto& r) { return r.size() == 2 && r[1].frame_count >= 252; }));
  }
  audio.reset();
  join_stt(std::move(session));

  const auto error = app.events_named("stt_error").front().payload;
  EXPECT_EQ(error["code"], "reconnecting");
  EXPECT_TRUE(is_stream_loss(error["message"])) << error["message"];
  EXPECT_NE(std::string(error["message"]).find("Retrying in 1s (attempt 1/10)"), std::string::npos);
  EXPECT_EQ(error["source"], "sys");
  EXPECT_EQ(app.events_named("stt_error").size(), 1u);

  const auto records = server.records();
  ASSERT_EQ(records.size(), 2u);
  const auto& second = records[1];
  ASSERT_GE(second.frames.size(), 252u);
  // The replay: 250 consecutive frames ending with the newest one the ring held, which
  // includes audio the first connection had already received.
  const int newest = frame_value(second.frames[249]);
  EXPECT_GE(newest, 281);
  EXPECT_LE(newest - 249, 280);
  for (int k = 0; k < 250; ++k) {
    ASSERT_EQ(frame_value(second.frames[static_cast<std::size_t>(k)]), newest - 249 + k) << k;
  }
  // Then the frames that follow, with no gap (frames still queued are sent once more).
  int previous = newest;
  for (std::size_t k = 250; k < second.frames.size(); ++k) {
    const int value = frame_value(second.frames[k]);
    EXPECT_LE(value, previous + 1) << k;
    previous = value;
  }
  EXPECT_TRUE(second.end_of_audio);
}

// Dictation never replays, and the frames that arrive during the back-off wait are lost.
TEST(Reconnect, DictationDropsFramesDuringTheWait) {
  FakeSttServer server;
  server.script({testing::echo_handler({.drop_after = 3})});
  testing::RecordingApp app;
  auto [finals_sender, finals] = util::channel<std::string>();
  auto [audio, session] = start("K", {server.url(), std::nullopt, SttLanguage::Auto}, app,
                                SttSource::Mic, std::move(finals_sender), fast_options(1s));
  ASSERT_TRUE(testsupport::wait_configured(server));
  for (int n = 1; n <= 3; ++n) audio.send(frame_audio(n));
  ASSERT_TRUE(server.wait_until([](const auto& r) { return !r.empty() && r[0].over; }));
  {
    // Goes on into the 1 s wait; none of it may reach the next connection.
    testsupport::AudioFeeder feeder(audio, 100);
    ASSERT_TRUE(app.wait_for("stt_error"));
  }
  ASSERT_TRUE(server.wait_until([](const auto& r) { return r.size() == 2 && r[1].config; }));
  for (int n = 1000; n <= 1001; ++n) audio.send(frame_audio(n));
  audio.reset();
  join_stt(std::move(session));

  const auto records = server.records();
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[1].frames.size(), 2u);
  EXPECT_EQ(frame_value(records[1].frames[0]), 1000);
  EXPECT_EQ(frame_value(records[1].frames[1]), 1001);
  std::vector<std::string> texts;
  while (auto t = finals.try_recv()) texts.push_back(*t);
  EXPECT_EQ(texts, (std::vector<std::string>{" w1", " w2", " w3", " w1000", " w1001"}));
}

// Each way a connection can be lost is reported with its reason and followed by a reconnect.
TEST(Reconnect, ReasonsOfALostConnection) {
  struct Case {
    testing::EchoOptions echo;
    std::vector<std::string> error_codes;  // "stt_error" codes in order
    std::string reason;
  };
  const Case cases[] = {
      {{.close_after = 1, .close_code = 1011, .close_reason = "bye"},
       {"reconnecting"},
       "server closed websocket"},
      // The close frame is the end, even when the socket is reset right after it.
      {{.close_after = 1, .close_code = 1011, .close_reason = "bye", .reset_after_close = true},
       {"reconnecting"},
       "server closed websocket"},
      {{.error_after = 1, .error_code = 503, .error_message = "overloaded"},
       {"503", "reconnecting"},
       "server error: overloaded"},
      {{.drop_after = 1}, {"reconnecting"}, "stream ended"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    FakeSttServer server;
    server.script({testing::echo_handler(c.echo)});
    testing::RecordingApp app;
    auto [audio, session] = start("K", {server.url(), std::nullopt, SttLanguage::Auto}, app,
                                  SttSource::Sys, std::nullopt, fast_options());
    {
      testsupport::AudioFeeder feeder(audio, 1);
      ASSERT_TRUE(app.wait_until([&](const auto& events) {
        std::size_t errors = 0;
        for (const auto& e : events) errors += e.name == "stt_error";
        return errors >= c.error_codes.size();
      }));
      ASSERT_TRUE(server.wait_for_connections(2));
    }
    audio.reset();
    join_stt(std::move(session));
    const auto errors = app.events_named("stt_error");
    ASSERT_EQ(errors.size(), c.error_codes.size());
    for (std::size_t k = 0; k < errors.size(); ++k) {
      EXPECT_EQ(errors[k].payload["code"], c.error_codes[k]);
    }
    const std::string message = errors.back().payload["message"];
    if (c.reason == "stream ended") {
      EXPECT_TRUE(is_stream_loss(message)) << message;
    } else {
      EXPECT_EQ(message, "Connection lost (" + c.reason + "). Retrying in 1s (attempt 1/10)");
    }
  }
}

}  // namespace
}  // namespace murlowen::stt
