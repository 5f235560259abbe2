/*
 * Covers the Soniox message format and the reader on top of it, with literal JSON and no network.
 * The first tests build configuration messages and parse service messages, looking at single
 * fields, at exact bytes or at the refusal. The reader tests go one step further: a
 * TranscriptReader takes such texts through on_text and reports to a RecordingApp, whose events
 * are compared as whole strings, so names, payload key order and the order of events are all
 * fixed. The last test adds a channel for finals and checks its timing against the events.
 */
#include <gtest/gtest.h>

#include "stt/language.hpp"
#include "stt/soniox/protocol.hpp"
#include "stt/soniox/receive.hpp"
#include "support/recording_app.hpp"

namespace murlowen::stt::soniox {
namespace {

// Case and surrounding blanks do not matter, but the code itself must match: " KO " gives Korean,
// while "kor" falls back to Auto. Absent and empty text also give Auto rather than an error.
TEST(SttLanguage, FromOptionAndHints) {
  struct Case {
    std::optional<std::string_view> text;
    SttLanguage expected;
  };
  const Case cases[] = {
      {" KO ", SttLanguage::Korean},     {"En", SttLanguage::English}, {"ko", SttLanguage::Korean},
      {"kor", SttLanguage::Auto},        {"", SttLanguage::Auto},      {"auto", SttLanguage::Auto},
      {std::nullopt, SttLanguage::Auto},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SttLanguage::from_option(c.text), c.expected) << c.text.value_or("<none>");
  }
  // Auto offers both languages as loose hints. A chosen language sends only itself and turns the
  // strict flag on.
  EXPECT_EQ(SttLanguage(SttLanguage::Auto).soniox_fields().hints,
            (std::vector<std::string>{"en", "ko"}));
  EXPECT_FALSE(SttLanguage(SttLanguage::Auto).soniox_fields().strict);
  EXPECT_EQ(SttLanguage(SttLanguage::Korean).soniox_fields().hints, std::vector<std::string>{"ko"});
  EXPECT_TRUE(SttLanguage(SttLanguage::Korean).soniox_fields().strict);
  EXPECT_EQ(SttLanguage(SttLanguage::English).soniox_fields().hints,
            std::vector<std::string>{"en"});
  EXPECT_TRUE(SttLanguage(SttLanguage::English).soniox_fields().strict);
}

TEST(ConfigMessage, ExactBytesPerLanguage) {
  // The message is compared byte for byte, so key order and spacing count as much as the values.
  // Only the two hint keys change with the language; they are spliced between this fixed head and
  // the tail.
  const std::string head =
      R"({"api_key":"K","audio_format":"pcm_s16le","enable_endpoint_detection":true,)"
      R"("enable_language_identification":true,)";
  const std::string tail = R"(,"model":"stt-rt-v4","num_channels":1,"sample_rate":16000})";
  EXPECT_EQ(config_message("K", SttLanguage::Auto),
            head + R"("language_hints":["en","ko"],"language_hints_strict":false)" + tail);
  EXPECT_EQ(config_message("K", SttLanguage::Korean),
            head + R"("language_hints":["ko"],"language_hints_strict":true)" + tail);
  EXPECT_EQ(config_message("K", SttLanguage::English),
            head + R"("language_hints":["en"],"language_hints_strict":true)" + tail);
  // A key is data, never JSON syntax.
  EXPECT_NE(config_message(R"(a"b\)", SttLanguage::Auto).find(R"("api_key":"a\"b\\")"),
            std::string::npos);
}

TEST(ServerMessage, ReadsWhatTheServiceSends) {
  // Keys the parser does not know are skipped, even the repeated "a" inside extra, and blanks
  // after the closing brace are accepted.
  auto m = parse_server_message(
      R"({"tokens":[{"text":"Hel","is_final":true},{"text":"lo","is_final":true,"language":"en",)"
      R"("confidence":0.9,"start_ms":1}],"finished":false,"extra":{"a":1,"a":2}}  )");
  // An ASSERT, because the lines below read through m, which has no message to give when parsing
  // failed.
  ASSERT_TRUE(m.ok()) << m.error().chain();
  ASSERT_EQ(m->tokens.size(), 2u);
  EXPECT_EQ(m->tokens[0].text, "Hel");
  EXPECT_TRUE(m->tokens[0].is_final);
  // The first token has no language key. Its field stays empty and does not borrow "en" from the
  // next token.
  EXPECT_FALSE(m->tokens[0].language);
  EXPECT_EQ(m->tokens[1].language, "en");
  EXPECT_EQ(m->tokens[1].confidence, 0.9);
  EXPECT_FALSE(m->error_message);

  // No top-level key is required: an empty object reads as a message without tokens that is not
  // finished.
  auto empty = parse_server_message("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->tokens.empty());
  EXPECT_FALSE(empty->finished);

  // An explicit null is accepted for language, confidence and error_code. is_final may be left
  // out, as here, but a null for it is refused in the next test.
  auto nulls = parse_server_message(
      R"({"tokens":[{"text":"x","language":null,"confidence":null}],"error_code":null})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls->tokens[0].language);
  EXPECT_FALSE(nulls->error_code);
}

TEST(ServerMessage, RefusesMalformedMessages) {
  // Each entry breaks one rule: the text is not a single JSON object, something follows it, a
  // value is null or of the wrong type, a token has no text, or a known key appears twice. A fault
  // inside one token refuses the whole message.
  const char* cases[] = {
      "",
      "not json",
      "[]",
      R"("text")",
      R"({"tokens":[]} x)",
      R"({"tokens":null})",
      R"({"finished":null})",
      R"({"finished":"yes"})",
      R"({"tokens":[{"is_final":true}]})",
      R"({"tokens":[{"text":null}]})",
      R"({"tokens":[{"text":"a","is_final":null}]})",
      R"({"tokens":[{"text":"a","text":"b"}]})",
      R"({"finished":true,"finished":false})",
      R"({"tokens":[{"text":1}]})",
      R"({"error_message":5})",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_server_message(text).ok()) << text;
  }
  // Deep nesting is refused early instead of building a huge document.
  EXPECT_FALSE(parse_server_message(R"({"x":)" + std::string(100000, '[')).ok());
}

// Which messages read as server messages: the key check decides on the first one.
TEST(ServerMessage, ReadsOrRefusesWhatTheKeyCheckDecidesOn) {
  struct Case {
    const char* text;
    bool readable;
    std::optional<std::string> error_message;
  };
  // error_code is loose and error_message is not: a number, a string or an object with a repeated
  // key is readable as the code, while the message must be a string, null or absent.
  const Case cases[] = {
      {R"({})", true, std::nullopt},
      {R"({"tokens":[],"finished":true})", true, std::nullopt},
      {R"({"error_code":503,"error_message":"overloaded"})", true, "overloaded"},
      {R"({"error_message":null,"error_code":"x"})", true, std::nullopt},
      {R"({"tokens":[{"text":"a","is_final":true,"language":null,"confidence":0.5,"x":{}}]})", true,
       std::nullopt},
      {R"({"unknown":{"k":1,"k":2},"error_code":{"d":1,"d":2},"error_message":"m"})", true, "m"},
      {"{\"error_message\":\"trailing space ok\"}  \n", true, "trailing space ok"},
      {R"({"error_message":"a","error_message":"b"})", false, std::nullopt},
      {R"({"tokens":[{"text":"a","text":"b"}]})", false, std::nullopt},
      {R"({"tokens":null})", false, std::nullopt},
      {R"({"tokens":[{"is_final":true}]})", false, std::nullopt},
      {R"({"tokens":[{"text":null}]})", false, std::nullopt},
      {R"({"tokens":[{"text":"a","is_final":null}]})", false, std::nullopt},
      {R"({"finished":null})", false, std::nullopt},
      {R"({"error_message":5})", false, std::nullopt},
      {R"([{"error_message":"in a list"}])", false, std::nullopt},
      {R"({"error_message":"x"} {})", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto message = parse_server_message(c.text);
    // ASSERT stops at the first row that disagrees, and the trace above names it. For refused rows
    // the expected error_message is not looked at.
    ASSERT_EQ(message.ok(), c.readable);
    if (message.ok()) {
      EXPECT_EQ(message->error_message, c.error_message);
    }
  }
}

TEST(Formatting, ConfidencesAndQuotes) {
  EXPECT_EQ(format_confidences({}), "[]");
  EXPECT_EQ(format_confidences({0.5, 1.0, 0.123}), "[0.5, 1.0, 0.123]");
  EXPECT_EQ(quote_text("a\"b\\c\nd\x01"), R"("a\"b\\c\nd\u{1}")");
}

// Feeds messages to a reader and collects what it emitted, as (event, compact payload).
class ReaderTest : public ::testing::Test {
 protected:
  // One reader handles all messages of a call, so a partial shown by one message is still known to
  // the next. finals is moved into that reader and does not stay with the caller.
  std::vector<std::string> feed(std::vector<std::string> messages,
                                std::optional<util::Sender<std::string>> finals = std::nullopt) {
    TranscriptReader reader(app_, std::move(finals), SttSource::Mic);
    for (const auto& m : messages) reader.on_text(m);
    std::vector<std::string> out;
    for (const auto& e : app_.events()) out.push_back(e.name + " " + util::dump_compact(e.payload));
    return out;
  }
  testing::RecordingApp app_;
};

TEST_F(ReaderTest, FinalThenPartialWithLanguages) {
  // Tokens are joined by kind: "Hel" and "lo" make one final, and the token without is_final makes
  // the partial, which is emitted second. The first token names no language, so the final takes
  // "en" from the second.
  const auto events = feed({R"({"tokens":[{"text":"Hel","is_final":true},)"
                            R"({"text":"lo","is_final":true,"language":"en"},)"
                            R"({"text":" wor","language":"en"}]})"});
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(stt_final {"text":"Hello","language":"en","source":"mic"})",
                        R"(stt_partial {"text":" wor","language":"en","source":"mic"})",
                    }));
}

TEST_F(ReaderTest, EndMarkerAndPartialClearing) {
  // The order of these messages matters: the first end marker arrives with no partial showing, the
  // second with one. The empty token list after it adds no further clearing event. The marker is
  // matched with blanks trimmed but with its case kept.
  const auto events = feed({
      R"({"tokens":[{"text":" <end> ","is_final":true}]})",  // nothing showing: nothing
      R"({"tokens":[{"text":"a"}]})",
      R"({"tokens":[{"text":" <end> ","is_final":true}]})",  // clears the partial once
      R"({"tokens":[]})",
      R"({"tokens":[{"text":"<END>","is_final":true}]})",  // not the marker
  });
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(stt_partial {"text":"a","language":null,"source":"mic"})",
                        R"(stt_partial {"text":"","language":null,"source":"mic"})",
                        R"(stt_final {"text":"<END>","language":null,"source":"mic"})",
                    }));
}

TEST_F(ReaderTest, ServiceErrorsAndUnreadableMessages) {
  struct Case {
    std::string message;
    std::string expected_event;  // empty: no event
    TranscriptReader::Verdict verdict;
  };
  // An error_message wins over tokens: the first row carries a final token yet yields only the
  // error. The code is error_code written as JSON, so 503 becomes "503" and a string keeps its own
  // quotes. An error_code alone is no error, and an unreadable message is passed over with
  // Continue.
  const Case cases[] = {
      {R"({"error_code":503,"error_message":"busy","tokens":[{"text":"x","is_final":true}]})",
       R"(stt_error {"code":"503","message":"busy","source":"mic"})",
       TranscriptReader::Verdict::ServiceError},
      {R"({"error_code":"bad","error_message":"nope"})",
       R"(stt_error {"code":"\"bad\"","message":"nope","source":"mic"})",
       TranscriptReader::Verdict::ServiceError},
      {R"({"error_message":"plain"})",
       R"(stt_error {"code":null,"message":"plain","source":"mic"})",
       TranscriptReader::Verdict::ServiceError},
      {R"({"error_code":7})", "", TranscriptReader::Verdict::Continue},
      {R"({"tokens":[{"is_final":true}]})", "", TranscriptReader::Verdict::Continue},
      {R"({"tokens":[],"finished":true})", "", TranscriptReader::Verdict::Finished},
  };
  for (const auto& c : cases) {
    // A new app and reader for each row, so that the event count below belongs to this message
    // alone.
    testing::RecordingApp app;
    TranscriptReader reader(app, std::nullopt, SttSource::Mic);
    EXPECT_EQ(reader.on_text(c.message).verdict, c.verdict) << c.message;
    const auto events = app.events();
    if (c.expected_event.empty()) {
      EXPECT_TRUE(events.empty()) << c.message;
    } else {
      ASSERT_EQ(events.size(), 1u) << c.message;
      EXPECT_EQ(events[0].name + " " + util::dump_compact(events[0].payload), c.expected_event);
    }
  }
}

TEST_F(ReaderTest, FinalsReachTheChannelBeforeTheEvent) {
  auto [sender, receiver] = util::channel<std::string>();
  std::vector<std::string> seen_in_channel;
  // The hook looks into the channel at the moment of the event. try_recv does not wait, so a text
  // sent only after the event would be recorded as "<missing>". The partial " th" in the second
  // message is passed over by name.
  app_.on_emit = [&](const testing::RecordedEvent& e) {
    if (e.name != "stt_final") return;
    auto text = receiver.try_recv();
    seen_in_channel.push_back(text.value_or("<missing>"));
  };
  feed({R"({"tokens":[{"text":"one","is_final":true}]})",
        R"({"tokens":[{"text":" two","is_final":true},{"text":" th"}]})"},
       std::move(sender));
  EXPECT_EQ(seen_in_channel, (std::vector<std::string>{"one", " two"}));
}

}  // namespace
}  // namespace murlowen::stt::soniox
