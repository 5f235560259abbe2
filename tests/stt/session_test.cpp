/*
 * Runs whole sessions against a fake service and compares what the service received with what the
 * app was told. start returns an audio sender and a session: blocks go in through the sender, and
 * events come out at the RecordingApp. Resetting the sender marks the end of the audio, and
 * join_stt then waits for the session to finish, so records and events are read after it. The
 * later tests turn to timing and bad input: a join must return soon in any of the listed states,
 * and a stalled service must not hold up the audio side.
 */
#include <gtest/gtest.h>

#include <future>

#include "fakes/fake_stt_server.hpp"
#include "stt/resample.hpp"
#include "stt/session.hpp"
#include "stt/soniox/protocol.hpp"
#include "stt/stt_test_support.hpp"
#include "support/recording_app.hpp"

namespace murlowen::stt {
namespace {

using namespace std::chrono_literals;
using soniox::SttSource;
using testing::EchoOptions;
using testing::FakeSttServer;
using testsupport::fast_options;
using testsupport::frame_audio;
using testsupport::wait_configured;

// Writes each event as its name and compact payload, so one comparison covers names, key order and
// sequence, and a mismatch prints the whole run.
std::vector<std::string> compact(const std::vector<testing::RecordedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name + " " + util::dump_compact(e.payload));
  return out;
}

TEST(SttSession, PartialAndFinalEventsInOrder) {
  FakeSttServer server;
  // With final_every at 2 the fake service answers odd frames with a partial and turns each pair
  // into a final.
  server.on_connection(testing::echo_handler({.final_every = 2}));
  testing::RecordingApp app;
  auto [audio, session] = start("K", {server.url(), std::nullopt, SttLanguage::Korean}, app,
                                SttSource::Mic, std::nullopt, fast_options());
  ASSERT_TRUE(wait_configured(server));
  for (int n = 1; n <= 4; ++n) audio.send(frame_audio(n));
  // The sender goes first, then the join. Closing the channel tells the session that no audio will
  // follow; it sends what is left and takes in the last answers before join_stt returns.
  audio.reset();
  join_stt(std::move(session));

  // Frame 2 completes the first pair, giving the final " w1 w2" and then an empty partial that
  // clears the shown " w1". The clearing event has no text behind it, so its language is null even
  // though the session is set to Korean.
  EXPECT_EQ(compact(app.events()),
            (std::vector<std::string>{
                R"(stt_partial {"text":" w1","language":"ko","source":"mic"})",
                R"(stt_final {"text":" w1 w2","language":"ko","source":"mic"})",
                R"(stt_partial {"text":"","language":null,"source":"mic"})",
                R"(stt_partial {"text":" w3","language":"ko","source":"mic"})",
                R"(stt_final {"text":" w3 w4","language":"ko","source":"mic"})",
                R"(stt_partial {"text":"","language":null,"source":"mic"})",
            }));
  ASSERT_EQ(server.connection_count(), 1u);
}

TEST(SttSession, ConfigurationMessageAndHeaderPerRoute) {
  struct Case {
    SttLanguage language;
    bool relay;
    std::string key;
    std::string hints;
  };
  // Direct rows put the user's key in the message and send no authorization header. Relay rows put
  // the word "relay" there and carry their token in the header. Each route is tried with a fixed
  // language and with Auto.
  const Case cases[] = {
      {SttLanguage::Auto, false, "user-key", R"(["en","ko"],"language_hints_strict":false)"},
      {SttLanguage::Korean, false, "user-key", R"(["ko"],"language_hints_strict":true)"},
      {SttLanguage::English, true, "relay", R"(["en"],"language_hints_strict":true)"},
      {SttLanguage::Auto, true, "relay", R"(["en","ko"],"language_hints_strict":false)"},
  };
  for (const auto& c : cases) {
    FakeSttServer server;
    testing::RecordingApp app;
    SttRoute route{c.relay ? server.url("/v1/stt/realtime") : server.url(), std::nullopt,
                   c.language};
    if (c.relay) route.auth = "Bearer tok\ten";  // a tab is allowed in a header value
    auto [audio, session] = start(c.key, route, app, SttSource::Sys, std::nullopt, fast_options());
    ASSERT_TRUE(wait_configured(server));
    // No audio is needed here: the configuration has already arrived, and ending the audio at once
    // lets the session finish on this one connection.
    audio.reset();
    join_stt(std::move(session));

    const auto records = server.records();
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    // wait_configured has made sure that config is set, so it can be read without a further check.
    EXPECT_EQ(*r.config, R"({"api_key":")" + c.key +
                             R"(","audio_format":"pcm_s16le","enable_endpoint_detection":true,)"
                             R"("enable_language_identification":true,"language_hints":)" +
                             c.hints +
                             R"(,"model":"stt-rt-v4","num_channels":1,"sample_rate":16000})");
    // The direct URL is used without a path argument and leads to the server's default path, while
    // the relay URL names its own.
    EXPECT_EQ(r.target, c.relay ? "/v1/stt/realtime" : "/transcribe-websocket");
    if (c.relay) {
      ASSERT_TRUE(r.headers.count("authorization"));
      EXPECT_EQ(r.headers.at("authorization"), "Bearer tok\ten");
    } else {
      EXPECT_FALSE(r.headers.count("authorization"));
    }
  }
}

// A line feed would end the header line early, so the value is refused before any connection is
// opened, and the server counts none. The app still sees it as a lost connection with the code
// "reconnecting", the same as a failure on the network.
TEST(SttSession, RelayHeaderWithLineFeedIsRefused) {
  FakeSttServer server;
  testing::RecordingApp app;
  auto [audio, session] = start("relay", {server.url(), "Bearer a\nb", SttLanguage::Auto}, app,
                                SttSource::Sys, std::nullopt, fast_options());
  ASSERT_TRUE(app.wait_for("stt_error"));
  const auto error = app.events_named("stt_error").front().payload;
  EXPECT_EQ(error["code"], "reconnecting");
  EXPECT_NE(error["message"].get<std::string>().find(
                "Connection lost (Soniox relay auth header invalid: "),
            std::string::npos);
  // The session is in its retry cycle by now, with no connection open, and the join has to end it
  // from there.
  audio.reset();
  join_stt(std::move(session));
  EXPECT_EQ(server.connection_count(), 0u);
}

// 1.5 s of audio in uneven blocks: 24,000 output samples make 12 whole frames, sent one message
// each, then the end-of-audio message; the last finals arrive before the thread ends. The same
// when the pump lets blocks gather between wake-ups, as a meeting's does.
class SttSessionFrames : public ::testing::TestWithParam<std::chrono::milliseconds> {};

TEST_P(SttSessionFrames, FramesEndOfAudioAndLastFinals) {
  FakeSttServer server;
  server.on_connection(testing::echo_handler({.final_every = 5}));
  testing::RecordingApp app;
  auto options = fast_options();
  // This is the only setting that differs between the two runs. The expected bytes are the same
  // for both, so gathering may change when blocks are taken but not what is sent.
  options.audio_gather = GetParam();
  auto [audio, session] = start("K", {server.url(), std::nullopt, SttLanguage::Auto}, app,
                                SttSource::Sys, std::nullopt, options);
  std::vector<float> all;
  for (int n = 1; n <= 12; ++n) {
    auto block = frame_audio(n);
    all.insert(all.end(), block.begin(), block.end());
  }
  // Brings the audio to 72,000 stereo pairs. Of the 24,000 output samples twelve frames use
  // 23,040; the last 960 do not fill a frame and are not sent.
  all.resize(72000 * 2);  // 1.5 s
  ASSERT_TRUE(wait_configured(server));
  // The reference gets all audio in one push, while the session gets it in pieces. Equal bytes
  // mean that neither the block edges nor the channel leave a mark.
  resample::Resampler reference;
  const auto expected = reference.push(all);
  ASSERT_EQ(expected.size(), 12u);
  // 777 pairs give 259 output samples, so the ends of the 1,920-sample frames fall inside blocks.
  // The last block is shorter, and std::min keeps its end within the vector.
  for (std::size_t at = 0; at < all.size(); at += 2 * 777) {
    audio.send(
        std::vector<float>(all.begin() + at, all.begin() + std::min(all.size(), at + 2 * 777)));
  }
  audio.reset();
  join_stt(std::move(session));

  const auto records = server.records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  ASSERT_EQ(r.frames.size(), 12u);
  for (std::size_t k = 0; k < 12; ++k) {
    EXPECT_EQ(r.frames[k], std::string(expected[k].begin(), expected[k].end())) << k;
    EXPECT_EQ(r.frames[k].size(), 3840u);
  }
  EXPECT_TRUE(r.end_of_audio);
  // All twelve frames came before the end message. That message is an empty text and must also be
  // the last text the client sends.
  EXPECT_EQ(r.frames_before_end, 12u);
  EXPECT_EQ(r.texts.back(), "");
  // The client's close may reach the server after join_stt has returned, hence a wait and not a
  // plain check.
  EXPECT_TRUE(server.wait_until([](const auto& rs) { return rs[0].client_closed; }));

  const auto finals = app.events_named("stt_final");
  // Frames 5 and 10 bring the first two finals. Frames 11 and 12 do not make a full group of five,
  // so their final comes only once the audio has ended.
  ASSERT_EQ(finals.size(), 3u);
  EXPECT_EQ(finals[2].payload["text"], " w11 w12");  // sent by the service after end of audio
  EXPECT_TRUE(app.events_named("stt_error").empty());
}

INSTANTIATE_TEST_SUITE_P(Gather, SttSessionFrames, ::testing::Values(0ms, 60ms),
                         [](const auto& info) {
                           // The value becomes part of the test's name, which GoogleTest wants
                           // made of letters, digits and underscores, so it reads 0ms or 60ms.
                           return std::to_string(info.param.count()) + "ms";
                         });

// No handler is set, and the fake service's default makes each frame a final of its own, so three
// frames should put three texts into the channel.
TEST(SttSession, DictationFinalsChannel) {
  FakeSttServer server;
  testing::RecordingApp app;
  auto [finals_sender, finals] = util::channel<std::string>();
  auto [audio, session] = start("K", {server.url(), std::nullopt, SttLanguage::English}, app,
                                SttSource::Mic, std::move(finals_sender), fast_options());
  ASSERT_TRUE(wait_configured(server));
  for (int n = 1; n <= 3; ++n) audio.send(frame_audio(n));
  audio.reset();
  join_stt(std::move(session));

  // After the join nothing more can be added, so reading with try_recv until it comes back empty
  // collects every final.
  std::vector<std::string> texts;
  while (auto t = finals.try_recv()) texts.push_back(*t);
  EXPECT_EQ(texts, (std::vector<std::string>{" w1", " w2", " w3"}));
  EXPECT_TRUE(finals.is_finished());  // the session holds no sender any more
}

// Ending the audio before the first block is a normal end: the end message is still sent, but no
// frame, no event and no second connection follow.
TEST(SttSession, NoAudioAtAllEndsWithoutReconnecting) {
  FakeSttServer server;
  testing::RecordingApp app;
  auto [audio, session] = start("K", {server.url(), std::nullopt, SttLanguage::Auto}, app,
                                SttSource::Sys, std::nullopt, fast_options());
  ASSERT_TRUE(wait_configured(server));
  audio.reset();
  // The audio ended, so the session ends by itself, without a stop.
  ASSERT_TRUE(server.wait_until([](const auto& r) { return r[0].end_of_audio; }));
  join_stt(std::move(session));
  const auto records = server.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].frame_count, 0u);
  EXPECT_TRUE(records[0].end_of_audio);
  EXPECT_TRUE(app.events().empty());
}

// Whatever state a session is in, join_stt returns within the end bound plus a little.
TEST(SttSession, JoinIsPromptInEveryState) {
  // Each state is a different place where the session may be waiting: for audio, between sends,
  // for the answer to its opening request, on a service that stopped reading, or for the next
  // retry.
  enum class State { ConnectedQuiet, ConnectedFlowing, Opening, StalledService, BackOff };
  for (const State state : {State::ConnectedQuiet, State::ConnectedFlowing, State::Opening,
                            State::StalledService, State::BackOff}) {
    SCOPED_TRACE(static_cast<int>(state));
    FakeSttServer server;
    testing::RecordingApp app;
    switch (state) {
      case State::Opening:
        server.on_connection([](testing::FakeSttConnection& c) { c.stall(); });
        break;
      case State::StalledService:
        server.on_connection(testing::echo_handler({.stall_after = 1}));
        break;
      case State::BackOff:
        server.on_connection([](testing::FakeSttConnection& c) { c.reject(503); });
        break;
      default:
        break;
    }
    // With a unit of 10 s the first back-off wait lasts at least 10 s, so a prompt join in that
    // state has to cut the wait short.
    auto options = fast_options(10s);
    auto [audio, session] = start("K", {server.url(), std::nullopt, SttLanguage::Auto}, app,
                                  SttSource::Sys, std::nullopt, options);
    // Lives outside the switch so that it goes on sending during the join. In the states without
    // audio it stays empty.
    std::optional<testsupport::AudioFeeder> feeder;
    switch (state) {
      case State::ConnectedQuiet:
        ASSERT_TRUE(server.wait_until([](const auto& r) { return !r.empty() && r[0].config; }));
        break;
      case State::ConnectedFlowing:
        feeder.emplace(audio, 1);
        ASSERT_TRUE(
            server.wait_until([](const auto& r) { return !r.empty() && r[0].frame_count >= 3; }));
        break;
      case State::Opening:
        ASSERT_TRUE(server.wait_for_connections(1));
        break;
      case State::StalledService:
        feeder.emplace(audio, 1, 5ms);
        ASSERT_TRUE(
            server.wait_until([](const auto& r) { return !r.empty() && r[0].frame_count >= 1; }));
        // Gives unsent audio time to pile up behind the stalled service. Nothing the test can
        // observe marks that moment, so it sleeps for a fixed time.
        std::this_thread::sleep_for(300ms);
        break;
      case State::BackOff:
        ASSERT_TRUE(app.wait_for("stt_error"));
        break;
    }
    // The caller keeps its audio sender (and a feeder may still be sending) while it joins.
    const auto took = testsupport::time_of([&] { join_stt(std::move(session)); });
    EXPECT_LT(took, options.end_timeout + 1500ms);
    feeder.reset();
  }
}

// A service that answers the closing handshake but keeps its end of the connection open does not
// hold the stop: once the close frames have crossed, the client lets go of the socket itself.
TEST(SttSession, StopDoesNotWaitForTheServiceToEndTheConnection) {
  // Held in an optional so that the server can be destroyed before the end of the test if the join
  // gets stuck.
  std::optional<FakeSttServer> server(std::in_place);
  server->on_connection(testing::echo_handler({.linger_after_end = true}));
  testing::RecordingApp app;
  auto options = fast_options();
  options.end_timeout = 10min;  // the stop must not come from this bound
  auto [audio, session] = start("K", {server->url(), std::nullopt, SttLanguage::Auto}, app,
                                SttSource::Sys, std::nullopt, options);
  ASSERT_TRUE(wait_configured(*server));
  audio.send(frame_audio(1));
  ASSERT_TRUE(app.wait_for("stt_final"));
  // The join runs on its own thread so that this one can time it. The lambda is mutable because it
  // moves the session on into join_stt.
  auto joined = std::async(std::launch::async,
                           [s = std::move(session)]() mutable { join_stt(std::move(s)); });
  // 60 s leaves room for a slow machine and is still far below the 10 min bound, so a join that is
  // ready by now was not ended by that bound.
  const bool prompt = joined.wait_for(60s) == std::future_status::ready;
  // Read before the server may be reset below, since its records go with it.
  const bool closed = server->records().at(0).client_closed;
  if (!prompt) server.reset();  // ends the connection, so that the join can return
  joined.wait();
  EXPECT_TRUE(prompt) << "the stop waited for the service to end the connection";
  EXPECT_TRUE(closed) << "the client's close frame did not arrive";
}

TEST(SttSession, StalledServiceNeverBlocksAudioSends) {
  FakeSttServer server;
  server.on_connection(testing::echo_handler({.stall_after = 1}));
  testing::RecordingApp app;
  auto [audio, session] = start("K", {server.url(), std::nullopt, SttLanguage::Auto}, app,
                                SttSource::Sys, std::nullopt, fast_options());
  // Sent without waiting for the configuration: the channel holds the block until the session can
  // pass it on, and the wait below sees it arrive.
  audio.send(frame_audio(1));
  ASSERT_TRUE(server.wait_until([](const auto& r) { return !r.empty() && r[0].frame_count >= 1; }));
  // 240 s of audio: far more than the socket buffers take while nobody reads.
  auto sending = std::async(std::launch::async, [&audio] {
    // 4,800 pairs last 100 ms, so 2,400 blocks make the 240 s. As frames that is about 7.7 MB.
    const std::vector<float> block(4800 * 2, 0.1f);
    for (int k = 0; k < 2400; ++k) audio.send(block);
  });
  // The sends run on another thread, so a send that blocks shows up here as a timeout.
  EXPECT_EQ(sending.wait_for(20s), std::future_status::ready);
  // Waits for the sending thread, which still refers to audio, and passes on an exception thrown
  // there.
  sending.get();
  // The sender is still open and the service still reads nothing, so the session has to end here
  // without either of them helping.
  join_stt(std::move(session));
}

TEST(SttSession, HostileServiceInputIsSurvived) {
  FakeSttServer server;
  // Five unusable messages come first: broken JSON, a huge unfinished string, deep nesting, a
  // token without text, and a binary message. The sixth is good and must get through on the same
  // connection.
  server.on_connection([](testing::FakeSttConnection& c) {
    c.accept();
    c.read_config();
    c.send_text("{not json");
    // The string is never closed, so all 10 MiB are one invalid document. Its size must not end
    // the connection, and none of its text may reach the app.
    c.send_text(R"({"tokens":[{"text":")" + std::string(10 * 1024 * 1024, 'a'));
    c.send_text(std::string(100000, '['));
    c.send_text(R"({"tokens":[{"is_final":true}]})");
    c.send_binary(std::string(1000, '\x01'));
    c.send_text(R"({"tokens":[{"text":"still here","is_final":true}]})");
    // Reads audio until the empty text that marks its end. Anything else that is not binary makes
    // the handler return early, without the closing answer.
    for (;;) {
      const auto m = c.read();
      if (m.kind == testing::FakeSttConnection::Message::Kind::Text && m.data.empty()) break;
      if (m.kind != testing::FakeSttConnection::Message::Kind::Binary) return;
    }
    c.send_tokens(util::Json::array(), true);
    c.read_until_end();
  });
  testing::RecordingApp app;
  auto [audio, session] = start("K", {server.url(), std::nullopt, SttLanguage::Auto}, app,
                                SttSource::Sys, std::nullopt, fast_options());
  // The good message was sent after the bad ones, so once its final appears the session has
  // already got past them.
  ASSERT_TRUE(app.wait_for("stt_final"));
  for (int n = 1; n <= 5; ++n) audio.send(frame_audio(n));
  audio.reset();
  join_stt(std::move(session));
  // The list is exact: the bad messages raise no stt_error, and the empty token list at the end
  // adds no event.
  EXPECT_EQ(compact(app.events()),
            (std::vector<std::string>{
                R"(stt_final {"text":"still here","language":null,"source":"sys"})"}));
  const auto records = server.records();
  ASSERT_EQ(records.size(), 1u);
  // Audio sent after the bad input still arrives complete on the first connection, with frame 5 as
  // the last.
  EXPECT_EQ(records[0].frame_count, 5u);
  EXPECT_EQ(testing::frame_value(records[0].frames.back()), 5);
}

}  // namespace
}  // namespace murlowen::stt
