// A dictation from press to release: the route, the three events, the speech and length limits,
// a microphone that fails, a new press while the last one finishes, and the language.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_state.hpp"
#include "commands/bind_all.hpp"
#include "dictation_fixture.hpp"
#include "util/json.hpp"

namespace murlowen::dictation_hotkey::dictation {
namespace {

using namespace std::chrono_literals;
using testing::DictationFixture;
using testing::final_text_handler;

class Dictation : public DictationFixture {};

TEST_F(Dictation, ThroughTheRelayTypesTheFinalTextAndCommitsIt) {
  const std::string said = "안녕하세요 hello 😀 ÜÄÉÑ";
  stt_.on_connection(final_text_handler(" " + said + "\n"));
  auto& d = make();
  d.start();
  EXPECT_TRUE(is_active(*app_));
  ASSERT_TRUE(app_->wait_for("dictation_state"));
  d.stop();
  EXPECT_FALSE(is_active(*app_));
  ASSERT_TRUE(app_->wait_for("dictation_committed"));
  finish();

  EXPECT_EQ(states(), (std::vector<std::string>{"listening", "idle"}));
  const auto committed = app_->events_named("dictation_committed");
  ASSERT_EQ(committed.size(), 1u);
  const auto& payload = committed[0].payload;
  EXPECT_EQ(payload["text"], said);  // trimmed
  // Held at least as long as the announcement took; the keys in declared order.
  EXPECT_GE(payload["duration_ms"].get<std::uint64_t>(), 180u);
  EXPECT_EQ(util::dump_compact(payload),
            "{\"text\":" + util::dump_compact(util::OrderedJson(said)) + ",\"duration_ms\":" +
                std::to_string(payload["duration_ms"].get<std::uint64_t>()) + "}");
  EXPECT_EQ(util::dump_compact(app_->events_named("dictation_state")[0].payload),
            "{\"state\":\"listening\"}");
  EXPECT_EQ(typer_.texts(), (std::vector<std::string>{said}));

  // A stored relay token wins over the user's key; the token travels only in the header.
  const auto records = stt_.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "/v1/stt/realtime");
  EXPECT_EQ(records[0].headers.at("authorization"), "Bearer test-token");
  const auto config = util::Json::parse(records[0].config.value_or("{}"));
  EXPECT_EQ(config["api_key"], "relay");
  EXPECT_EQ(config["language_hints"], util::Json::array({"en", "ko"}));
  EXPECT_GT(records[0].frame_count, 0u);
  EXPECT_TRUE(records[0].end_of_audio);
  // The transcription session's own events carry the microphone as their source.
  const auto finals = app_->events_named("stt_final");
  ASSERT_FALSE(finals.empty());
  EXPECT_EQ(finals[0].payload["source"], "mic");
}

TEST_F(Dictation, WithOnlyTheUserKeyGoesStraightToTheService) {
  keys_ = {{"SONIOX_API_KEY", "user-key"}};
  stt_.on_connection(final_text_handler("direct"));
  auto& d = make();
  d.start();
  d.stop();
  ASSERT_TRUE(app_->wait_for("dictation_committed"));
  finish();
  const auto records = stt_.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "/transcribe-websocket");
  EXPECT_EQ(records[0].headers.count("authorization"), 0u);
  EXPECT_EQ(util::Json::parse(records[0].config.value_or("{}"))["api_key"], "user-key");
  EXPECT_EQ(typer_.texts(), (std::vector<std::string>{"direct"}));
}

TEST_F(Dictation, WithoutKeyOrTokenNothingStarts) {
  keys_.clear();
  auto& d = make();
  d.start();
  EXPECT_FALSE(is_active(*app_));
  d.stop();
  finish();
  const auto events = app_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "dictation_error");
  EXPECT_EQ(util::dump_compact(events[0].payload),
            "{\"code\":\"no_stt_key\",\"message\":\"No STT key configured. Add a Murlowen token or "
            "Soniox key in Settings → Keys.\"}");
  EXPECT_EQ(stt_.connection_count(), 0u);
}

TEST_F(Dictation, APressReleasedBeforeTheAnnouncementGetsNoListening) {
  timings_.listening_delay = 1s;  // far longer than a start followed at once by a stop
  stt_.on_connection(final_text_handler("quick"));
  auto& d = make();
  d.start();
  d.stop();
  finish();  // the announcing thread has woken and looked by now
  EXPECT_EQ(states(), (std::vector<std::string>{"idle"}));
}

// The release lands while the announcement is on its way out: whatever the order of the two
// threads, the last state the overlay hears is "idle".
TEST_F(Dictation, AReleaseDuringTheAnnouncementEndsWithIdle) {
  timings_.listening_delay = 0ms;
  stt_.on_connection(final_text_handler(""));
  auto& d = make();
  std::thread releasing;
  app_->on_emit = [&](const testing::RecordedEvent& e) {
    if (e.name != "dictation_state" || e.payload["state"] != "listening") return;
    // Between the announcer's look at the slot and its event: release now, and give the release
    // every chance to overtake (it must not be able to).
    releasing = std::thread([&] { d.stop(); });
    app_->wait_for("dictation_state", 1, 500ms);
  };
  d.start();
  ASSERT_TRUE(app_->wait_for("dictation_state", 2));
  releasing.join();
  finish();
  EXPECT_EQ(states(), (std::vector<std::string>{"listening", "idle"}));
}

struct LimitCase {
  const char* name;
  std::size_t voiced_frames;
  std::string text;
  bool typed;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class DictationLimits : public DictationFixture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DictationLimits, TypeOnlyEnoughSpeechAndNotTooMuchText) {
  const auto& c = GetParam();
  blocks_ = {testing::stereo_block(c.voiced_frames, 0.5f), testing::stereo_block(4800, 0.01f)};
  stt_.on_connection(final_text_handler(c.text));
  auto& d = make();
  d.start();
  d.stop();
  finish();
  const std::string trimmed(c.text.find_first_not_of(" \n") == std::string::npos ? "" : c.text);
  if (c.typed) {
    EXPECT_EQ(typer_.texts(), (std::vector<std::string>{trimmed}));
    EXPECT_EQ(app_->events_named("dictation_committed").size(), 1u);
  } else {
    EXPECT_TRUE(typer_.texts().empty());
    EXPECT_TRUE(app_->events_named("dictation_committed").empty());
    EXPECT_TRUE(app_->events_named("dictation_error").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DictationLimits,
    ::testing::Values(LimitCase{"FewerThan4000VoicedFrames", 3999, "hello", false},
                      LimitCase{"Exactly4000VoicedFrames", 4000, "hello", true},
                      LimitCase{"EmptyTranscript", 8000, "", false},
                      LimitCase{"OnlyWhiteSpace", 8000, " \n ", false},
                      LimitCase{"Exactly20000Characters", 8000, repeat("가", 20000), true},
                      LimitCase{"20001Characters", 8000, repeat("가", 20001), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dictation, WithoutTheTypingPermissionTheTextIsNotTyped) {
  trusted_ = false;
  stt_.on_connection(final_text_handler("secret"));
  auto& d = make();
  d.start();
  d.stop();
  finish();
  EXPECT_TRUE(typer_.texts().empty());
  const auto errors = app_->events_named("dictation_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["code"], "accessibility_not_trusted");
  EXPECT_EQ(errors[0].payload["message"],
            "Give Murlowen keyboard access (X11 with XTEST, or the input group) to inject dictated "
            "text.");
  EXPECT_TRUE(app_->events_named("dictation_committed").empty());
}

TEST_F(Dictation, ATypingFailureIsReportedWithItsText) {
  stt_.on_connection(final_text_handler("words"));
  auto deps_with_failure = deps();
  deps_with_failure.inject_text = [](std::string_view) -> util::Result<void> {
    return util::make_error("the display went away");
  };
  dictation_ = std::make_unique<dictation::Dictation>(*app_, std::move(deps_with_failure));
  dictation_->start();
  dictation_->stop();
  finish();
  const auto errors = app_->events_named("dictation_error");
  ASSERT_EQ(errors.size(), 1u);
  // The text travels along, so that the page can keep what was never typed.
  const std::string prefix =
      "{\"code\":\"inject_failed\",\"message\":\"the display went away\",\"text\":\"words\","
      "\"duration_ms\":";
  EXPECT_TRUE(util::dump_compact(errors[0].payload).starts_with(prefix))
      << util::dump_compact(errors[0].payload);
  EXPECT_TRUE(app_->events_named("dictation_committed").empty());
}

// The microphone fails once the transcription session is connected: the session is ended
// (its end of audio reached the service) before the error goes out, and the slot stays empty.
TEST_F(Dictation, AMicrophoneFailureEndsTheTranscriptionFirst) {
  stt_.on_connection(final_text_handler(""));
  start_mic_ = [this](util::Sender<std::vector<float>> tx) {
    stt_.wait_until(
        [](const auto& records) { return !records.empty() && records.back().config.has_value(); });
    return capture::mic_dictation::start(std::move(tx),
                                         testing::failing_mic_sources("no input here"));
  };
  std::vector<bool> ended_at_error;
  app_->on_emit = [&](const testing::RecordedEvent& e) {
    if (e.name != "dictation_error") return;
    const auto records = stt_.records();
    ended_at_error.push_back(!records.empty() && records.back().end_of_audio);
  };
  auto& d = make();
  d.start();
  EXPECT_FALSE(is_active(*app_));
  const auto errors = app_->events_named("dictation_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["code"], "mic_failed");
  const std::string message = errors[0].payload["message"];
  EXPECT_TRUE(message.starts_with("mic capture failed (sidecar: murlowen-mic sidecar not found"))
      << message;
  EXPECT_TRUE(message.ends_with("; portaudio: no input here)")) << message;
  EXPECT_EQ(ended_at_error, std::vector<bool>{true});

  // A new press tries again.
  d.start();
  EXPECT_EQ(app_->events_named("dictation_error").size(), 2u);
  finish();
  EXPECT_TRUE(states().empty());
}

TEST_F(Dictation, ANewPressIsServedWhileTheLastOneFinishes) {
  stt_.on_connection(final_text_handler("first"));
  typer_.hold();
  auto& d = make();
  d.start();
  d.stop();
  ASSERT_TRUE(typer_.wait_for_calls(1));  // the first is typing and cannot end yet
  stt_.on_connection(final_text_handler("second"));
  d.start();
  EXPECT_TRUE(is_active(*app_));
  ASSERT_TRUE(stt_.wait_for_connections(2));
  typer_.release();
  d.stop();
  ASSERT_TRUE(app_->wait_for("dictation_committed", 2));
  finish();
  EXPECT_EQ(typer_.texts(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(Dictation, TheLanguageTakesEffectAtTheNextPress) {
  stt_.on_connection(final_text_handler(""));
  const auto table = commands::make_command_table();
  auto& d = make();
  // Each press waits for its connection's configuration: a press released before its session
  // reached the service may end without ever opening it on a slow machine.
  const auto configured = [&](std::size_t n) {
    return stt_.wait_until([n](const auto& records) {
      return records.size() >= n && records[n - 1].config.has_value();
    });
  };
  d.start();
  ASSERT_TRUE(configured(1));
  const auto set = app_->call(table, "set_dictation_language", {{"lang", " KO"}});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set.value(), nullptr);
  d.stop();
  d.start();
  ASSERT_TRUE(configured(2));
  d.stop();
  finish();
  const auto records = stt_.records();
  ASSERT_EQ(records.size(), 2u);
  const auto first = util::Json::parse(records[0].config.value_or("{}"));
  const auto second = util::Json::parse(records[1].config.value_or("{}"));
  EXPECT_EQ(first["language_hints"], util::Json::array({"en", "ko"}));
  EXPECT_EQ(second["language_hints"], util::Json::array({"ko"}));
  EXPECT_EQ(second["language_hints_strict"], true);
}

TEST_F(Dictation, StatusFollowsTheSlot) {
  stt_.on_connection(final_text_handler(""));
  const auto table = commands::make_command_table();
  auto& d = make();
  EXPECT_EQ(app_->call(table, "dictation_status", util::Json::object()).value(), false);
  d.start();
  EXPECT_EQ(app_->call(table, "dictation_status", util::Json::object()).value(), true);
  // A second press while one is held is ignored without a trace.
  d.start();
  EXPECT_EQ(stt_.connection_count() <= 1, true);
  d.stop();
  EXPECT_EQ(app_->call(table, "dictation_status", util::Json::object()).value(), false);
  finish();
}

TEST_F(Dictation, EndingTheMachineryEndsAHeldDictation) {
  stt_.on_connection(final_text_handler("never typed"));
  auto& d = make();
  d.start();
  ASSERT_TRUE(stt_.wait_until(
      [](const auto& records) { return !records.empty() && records[0].config.has_value(); }));
  finish();
  EXPECT_FALSE(is_active(*app_));
  EXPECT_TRUE(stt_.records()[0].end_of_audio);
  EXPECT_TRUE(typer_.texts().empty());
}

}  // namespace
}  // namespace murlowen::dictation_hotkey::dictation
