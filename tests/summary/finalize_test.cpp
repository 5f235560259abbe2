/*
 * Checks how a finished transcript is turned into a note, either directly through a
 * chat-completions service or through the hosted relay. Fakes on both routes record the request,
 * which is compared byte for byte, and return canned answers that must become either a note or an
 * exact error text. Further tests cover oversized answers, stalls and refused connections. The
 * last group goes through `run_finalize`, where the provider mode picks the route, a missing key
 * is reported first, and a transcript without text yields the empty note with no request sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "fakes/fake_llm_server.hpp"
#include "fakes/fake_relay_finalize.hpp"
#include "summary/finalize.hpp"
#include "summary/prompt.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace murlowen::summary::finalize {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::FakeLlmServer;
using testing::FakeRelayFinalize;
using util::Json;

// Written in the compact form and key order that `to_json` followed by `dump_compact` produces, so
// the result can be compared as plain text. The "\n" pairs are JSON escapes, since this is a raw
// literal.
const char* const kNote =
    R"({"tldr":"배포 일정을 금요일로 확정했다.","outline":[{"topic_title":"배포 일정","bullets":["금요일 배포","QA 목요일"],"ref_utterance_ids":[1,2]}],"onepager":"일정을 정리했음.\n\n## 배포","quote":"We ship Friday."})";

// Two utterances as the page sends them: one with a Korean rendering and a key of the page's
// own, one blank.
std::vector<InputUtterance> small_transcript() {
  // "isFinal" is not part of an utterance; reading accepts it and drops it, as the hosted request
  // body below shows.
  auto read = read_utterances(Json::parse(
      R"([{"id":1,"time":"10:00:01","speaker":"user","enText":"We ship Friday.","koText":"금요일에 배포합니다.","isFinal":true},
          {"id":2,"time":"10:00:04","speaker":"system","enText":"  ","koText":null}])"));
  return std::move(read).value();
}

// The limit covers the whole exchange, from connecting to the last byte of the body. A client that
// can't be created is not handled here, because `value()` is taken straight away.
FinalizeClient client_with(std::chrono::milliseconds timeout) {
  return FinalizeClient::create({.total_timeout = timeout}).value();
}

// `n` counts copies, not bytes: 500 copies of "가" make 1,500 bytes of UTF-8. The length limits
// below depend on that difference.
std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Gives the text with its quotes and JSON escapes, ready to be pasted into an expected body.
std::string json_string(std::string_view text) {
  return util::dump_compact(Json(text));
}

TEST(FinalizeDirect, SendsTheChatRequestByteForByteAndParsesTheReply) {
  FakeLlmServer llm;
  // The model may wrap its JSON in a code fence; the direct route has to strip it before parsing.
  llm.reply_with_content("```json\n" + std::string(kNote) + "\n```");
  auto client = client_with(10s);
  auto note = finalize_session(client, "up-key-1", small_transcript(), llm.chat_url());
  ASSERT_TRUE(note.ok()) << note.error().message();
  EXPECT_EQ(util::dump_compact(to_json(*note)), kNote);

  const auto requests = llm.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer up-key-1");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  // The object keys are in alphabetical order, at the top level and within each message. Utterance
  // 1 takes two lines, with the Korean rendering below the English, and the blank utterance 2 is
  // left out. The system prompt is taken from `system_prompt()`, so a change to its wording does
  // not break this test, while a change to the user message does.
  const std::string expected =
      R"({"messages":[{"content":)" + json_string(system_prompt()) +
      R"(,"role":"system"},{"content":"다음은 방금 종료된 녹취의 전체 transcript 입니다 (utterance id 포함). )"
      R"(source 가 회의/강의/영상/podcast 어느 것이든 가능 — 내용에서 추론하되 포맷 이름을 직접 부르지 말 것. )"
      R"(JSON schema 그대로 Murlowen voice 로 정리.\n\nTranscript:\n)"
      R"([id=1 | 10:00:01 | user] We ship Friday.\n    └ 금요일에 배포합니다.\n\n\nJSON:","role":"user"}],)"
      R"("model":"solar-pro3","response_format":{"type":"json_object"},"stream":false,"temperature":0.3})";
  EXPECT_EQ(requests[0].body, expected);
}

TEST(FinalizeHosted, SendsEveryUtteranceByteForByteAndReadsTheNote) {
  FakeRelayFinalize relay;
  relay.reply_with_note(kNote);
  auto client = client_with(10s);
  // Both trailing slashes must go, or the path checked below would start with more than one.
  auto note =
      finalize_session_hosted(client, "relay-tok", relay.base_url() + "//", small_transcript());
  ASSERT_TRUE(note.ok()) << note.error().message();
  EXPECT_EQ(util::dump_compact(to_json(*note)), kNote);

  const auto requests = relay.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/summary/finalize");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer relay-tok");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  // Unlike the direct prompt, this body keeps the blank utterance 2, spaces included, and leaves
  // the choice to the relay. The keys stay in the order id, time, speaker, enText, koText, and a
  // missing rendering is written as null rather than dropped.
  EXPECT_EQ(
      requests[0].body,
      R"({"transcript":[{"id":1,"time":"10:00:01","speaker":"user","enText":"We ship Friday.",)"
      R"("koText":"금요일에 배포합니다."},{"id":2,"time":"10:00:04","speaker":"system","enText":"  ",)"
      R"("koText":null}]})");
}

enum class Route { Direct, Hosted };

// Sends the small transcript down `route`, where the service gives `answer`.
auto finalize_through(Route route, const CannedResponse& answer,
                      std::chrono::milliseconds timeout) {
  // Both fakes get the same answer, but only the one on the chosen route is contacted. They live
  // until the call has returned its result, so even a stalled answer is met by a running server.
  FakeLlmServer llm;
  FakeRelayFinalize relay;
  llm.set_answer(answer);
  relay.set_answer(answer);
  auto client = client_with(timeout);
  return route == Route::Direct
             ? finalize_session(client, "k", small_transcript(), llm.chat_url())
             : finalize_session_hosted(client, "t", relay.base_url(), small_transcript());
}

// One canned answer and what the caller must see for it; `name` also becomes the test's name, so
// it has to be unique and made of letters, digits and underscores.
struct AnswerCase {
  const char* name;
  Route route;
  CannedResponse answer;
  std::string expected;  // the whole error text, or the note written back when `ok`
  bool ok = false;
};

class AnswerHandling : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerHandling, GivesTheNoteOrTheExactErrorText) {
  const auto& c = GetParam();
  auto result = finalize_through(c.route, c.answer, 10s);
  if (c.ok) {
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(util::dump_compact(to_json(*result)), c.expected);
  } else {
    ASSERT_FALSE(result.ok()) << util::dump_compact(to_json(*result));
    EXPECT_EQ(result.error().message(), c.expected);
    // Cutting a body by bytes could split a character, and an unreadable byte could leak into the
    // message; either would fail here.
    EXPECT_TRUE(util::is_valid_utf8(result.error().message()));
  }
}

CannedResponse raw(int status, std::string body, std::string type = "application/json") {
  return CannedResponse{.status = status, .body = std::move(body), .content_type = std::move(type)};
}

// The message is inserted as raw JSON, so a case can give "content" a null or a number instead of
// a string.
std::string envelope_with(const std::string& message_json) {
  return R"({"id":"x","choices":[{"index":0,"message":)" + message_json + "}]}";
}

// At 500 characters it is longer than the 200 quoted after a parse error.
const std::string kNotANote = repeat("가", 500);

// Limits count characters, not bytes: an HTTP error body is cut at 300, so "é" leaves 600 bytes
// and "가" 900, and a body that is no note at 200. Undeclared bad bytes each become U+FFFD, but
// 0xE9 under a declared ISO-8859-1 becomes "é". In `{"choices":` the brace through the colon take
// 11 bytes, which puts the bad byte at column 12. Fences are removed on the direct route only, a
// status of 201 counts as success, and a missing quote is read as null while a missing onepager is
// an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerHandling,
    ::testing::Values(
        AnswerCase{"direct_500_cut_at_300_chars", Route::Direct,
                   raw(500, repeat("é", 1000), "text/plain"),
                   "finalize HTTP 500 Internal Server Error: " + repeat("é", 300)},
        AnswerCase{"direct_401_short_body", Route::Direct,
                   raw(401, R"({"error":{"message":"invalid api key"}})"),
                   R"(finalize HTTP 401 Unauthorized: {"error":{"message":"invalid api key"}})"},
        AnswerCase{"direct_unknown_status", Route::Direct, raw(599, "x"),
                   "finalize HTTP 599 <unknown status code>: x"},
        AnswerCase{"hosted_502_cut_at_300_chars", Route::Hosted,
                   raw(502, repeat("가", 400) + "\xF0\x9F\x98\x80", "text/html"),
                   "hosted finalize HTTP 502 Bad Gateway: " + repeat("가", 300)},
        AnswerCase{"hosted_429_emoji_body", Route::Hosted, raw(429, repeat("😀", 301)),
                   "hosted finalize HTTP 429 Too Many Requests: " + repeat("😀", 300)},
        AnswerCase{"direct_envelope_not_json", Route::Direct, raw(200, "<html>ok</html>"),
                   "finalize envelope JSON: parse error at line 1, column 1: syntax error while "
                   "parsing value - invalid literal; last read: '<'"},
        AnswerCase{"direct_content_null", Route::Direct,
                   raw(200, envelope_with(R"({"role":"assistant","content":null})")),
                   "finalize: choices[0].message.content missing"},
        AnswerCase{"direct_content_number", Route::Direct,
                   raw(200, envelope_with(R"({"role":"assistant","content":42})")),
                   "finalize: choices[0].message.content missing"},
        AnswerCase{"direct_no_choices", Route::Direct, raw(200, R"({"choices":[]})"),
                   "finalize: choices[0].message.content missing"},
        AnswerCase{"direct_content_not_a_note", Route::Direct,
                   raw(200, testing::completion_envelope("{\"tldr\":1}")),
                   "finalize JSON parse: invalid type: integer `1`, expected a string at `tldr` "
                   "| body={\"tldr\":1}"},
        AnswerCase{"direct_201_is_success", Route::Direct,
                   raw(201, testing::completion_envelope(kNote)), kNote, true},
        AnswerCase{"hosted_not_a_note_cut_at_200_chars", Route::Hosted, raw(200, kNotANote),
                   "hosted finalize JSON parse: parse error at line 1, column 1: syntax error "
                   "while parsing value - invalid literal; last read: '\xEF\xBF\xBD' | body=" +
                       repeat("가", 200)},
        AnswerCase{"hosted_fence_is_not_removed", Route::Hosted,
                   raw(200, std::string("```json\n") + kNote + "\n```"),
                   std::string("hosted finalize JSON parse: parse error at line 1, column 1: "
                               "syntax error while parsing value - invalid literal; last read: "
                               "'`' | body=```json\n") +
                       kNote + "\n```"},
        AnswerCase{"hosted_missing_onepager", Route::Hosted,
                   raw(200, R"({"tldr":"a","outline":[]})"),
                   "hosted finalize JSON parse: missing field `onepager` in struct "
                   "FinalizeResult | body={\"tldr\":\"a\",\"outline\":[]}"},
        AnswerCase{"hosted_invalid_utf8_is_replaced", Route::Hosted,
                   raw(200, "{\"tldr\":\"a\xFF\xFE\",\"outline\":[],\"onepager\":\"\"}"),
                   "{\"tldr\":\"a\xEF\xBF\xBD\xEF\xBF\xBD\",\"outline\":[],\"onepager\":\"\","
                   "\"quote\":null}",
                   true},
        AnswerCase{"direct_invalid_utf8_outside_strings", Route::Direct,
                   raw(200, "{\"choices\":\xC3\x28}"),
                   "finalize envelope JSON: parse error at line 1, column 12: syntax error while "
                   "parsing value - invalid literal; last read: '\"choices\":\xEF\xBF\xBD'"},
        AnswerCase{"hosted_latin1_declared", Route::Hosted,
                   raw(200, "{\"tldr\":\"caf\xE9\",\"outline\":[],\"onepager\":\"\"}",
                       "application/json; charset=ISO-8859-1"),
                   R"({"tldr":"café","outline":[],"onepager":"","quote":null})", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FinalizeHttp, HostileSizedAnswerIsRefusedWhileItArrives) {
  // 10u << 20 is 10,485,760 letters, well above the limit of 4,194,304 bytes. The JSON lacks other
  // fields as well, but the size error has to come first.
  const std::string huge = "{\"tldr\":\"" + std::string(10u << 20, 'a') + "\"}";
  FakeLlmServer llm;
  FakeRelayFinalize relay;
  llm.set_answer(raw(200, huge));
  relay.set_answer(raw(200, huge));
  // A generous time limit, so that the size ends the transfer and not the clock.
  auto client = client_with(30s);
  auto direct = finalize_session(client, "k", small_transcript(), llm.chat_url());
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().message(),
            "finalize read body: the answer is larger than 4194304 bytes");
  auto hosted = finalize_session_hosted(client, "t", relay.base_url(), small_transcript());
  ASSERT_FALSE(hosted.ok());
  EXPECT_EQ(hosted.error().message(),
            "hosted finalize read body: the answer is larger than 4194304 bytes");
}

// `prefix` tells the two phases apart: "network" while no response head has arrived, "read body"
// once it has.
struct StallCase {
  const char* name;
  Route route;
  CannedResponse answer;
  const char* prefix;
};

class Stalls : public ::testing::TestWithParam<StallCase> {};

TEST_P(Stalls, RunIntoTheTotalTimeOut) {
  const auto& c = GetParam();
  // 300 ms against holds of 60 s. The body cases show that the limit goes on running after the
  // head has arrived.
  auto result = finalize_through(c.route, c.answer, 300ms);
  ASSERT_FALSE(result.ok());
  const std::string& message = result.error().message();
  EXPECT_TRUE(message.starts_with(c.prefix)) << message;
  // The wording around "timed out" is left open, so only the phase and the cause are fixed.
  EXPECT_NE(message.find("timed out"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stalls,
    ::testing::Values(
        StallCase{"direct_no_answer", Route::Direct,
                  CannedResponse{.body = kNote, .hold_before_head = 60s}, "finalize network: "},
        StallCase{"direct_body_stalls", Route::Direct,
                  CannedResponse{.body = testing::completion_envelope(kNote), .hold_in_body = 60s},
                  "finalize read body: "},
        StallCase{"hosted_no_answer", Route::Hosted,
                  CannedResponse{.body = kNote, .hold_before_head = 60s},
                  "hosted finalize network: "},
        StallCase{"hosted_body_stalls", Route::Hosted,
                  CannedResponse{.body = kNote, .hold_in_body = 60s},
                  "hosted finalize read body: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FinalizeHttp, RefusedConnectionIsANetworkError) {
  std::string url;
  {
    // The fake is destroyed at the end of this block, which leaves an address where nothing
    // listens any more.
    FakeLlmServer gone;
    url = gone.chat_url();
  }
  auto client = client_with(5s);
  auto direct = finalize_session(client, "k", small_transcript(), url);
  ASSERT_FALSE(direct.ok());
  EXPECT_TRUE(direct.error().message().starts_with("finalize network: "))
      << direct.error().message();
  // The chat address can stand in for a relay base here, because the connection fails before the
  // path matters.
  auto hosted = finalize_session_hosted(client, "t", url, small_transcript());
  ASSERT_FALSE(hosted.ok());
  EXPECT_TRUE(hosted.error().message().starts_with("hosted finalize network: "))
      << hosted.error().message();
}

// The command's road with its two fakes and keys from a map.
struct Road {
  // Both fakes run whichever route is taken, so a test can also check that the other one was left
  // alone.
  FakeLlmServer llm;
  FakeRelayFinalize relay;
  std::map<std::string, std::string> keys;

  util::Result<FinalizeResult> run(const std::vector<InputUtterance>& utterances,
                                   const std::optional<std::string>& mode) {
    FinalizeCredentials credentials;
    // A plain comparison is enough for these tests; the application's more lenient rule is checked
    // at the end.
    credentials.wants_own_keys = [](const std::optional<std::string>& mode) {
      return mode == "byok";
    };
    // A name not in the map gives nullopt, which the run reports as "<name> not set". The
    // callbacks hold `this`, which is fine as the credentials are used only within this call.
    credentials.resolve = [this](const std::string& name) -> std::optional<std::string> {
      const auto it = keys.find(name);
      if (it == keys.end()) return std::nullopt;
      return it->second;
    };
    credentials.relay_base_url = [this] { return relay.base_url(); };
    return run_finalize(utterances, mode, credentials, llm.chat_url(), {.total_timeout = 10s});
  }
};

TEST(FinalizeCommandRoad, MissingKeyIsReportedBeforeTheEmptyTranscript) {
  struct Case {
    std::optional<std::string> mode;
    const char* expected;
  };
  for (const auto& c : {Case{"byok", "UPSTAGE_API_KEY not set"},
                        Case{std::nullopt, "MURLOWEN_RELAY_TOKEN not set"}}) {
    // The empty transcript must give the same error as the full one, which fixes the order: the
    // key is looked up before the shortcut for empty input.
    for (const auto& transcript : {small_transcript(), std::vector<InputUtterance>{}}) {
      Road road;
      // Only the key for the other route is present. With mode "byok" the relay token is set and
      // UPSTAGE_API_KEY is reported missing; with no mode it is the other way round. A run that
      // fell back to whichever key it found would fail here.
      road.keys = {{c.mode ? "MURLOWEN_RELAY_TOKEN" : "UPSTAGE_API_KEY", "the other one"}};
      auto result = road.run(transcript, c.mode);
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), c.expected);
      EXPECT_TRUE(road.llm.requests().empty());
      EXPECT_TRUE(road.relay.requests().empty());
    }
  }
}

TEST(FinalizeCommandRoad, TranscriptWithoutTextGivesTheEmptyNoteWithoutARequest) {
  // Only the English text decides whether there is something to summarize: the first utterance has
  // a Korean rendering and still counts as blank. U+3000, the ideographic space, is treated as
  // white space like the space and the tab.
  const std::vector<InputUtterance> blank = {{1, "t", "user", " \t", std::string("한국어")},
                                             {2, "t", "system", "\u3000", std::nullopt}};
  for (const auto& mode : {std::optional<std::string>("byok"), std::optional<std::string>()}) {
    for (const auto& transcript : {blank, std::vector<InputUtterance>{}}) {
      Road road;
      // Both keys are set, so the run gets past the key check and reaches the shortcut.
      road.keys = {{"UPSTAGE_API_KEY", "k"}, {"MURLOWEN_RELAY_TOKEN", "t"}};
      auto result = road.run(transcript, mode);
      ASSERT_TRUE(result.ok()) << result.error().message();
      EXPECT_EQ(util::dump_compact(to_json(*result)),
                R"({"tldr":"","outline":[],"onepager":"","quote":null})");
      EXPECT_TRUE(road.llm.requests().empty());
      EXPECT_TRUE(road.relay.requests().empty());
    }
  }
}

TEST(FinalizeCommandRoad, ProviderModeChoosesTheRoute) {
  // Both services are ready with the same note and both keys exist, so the result looks alike on
  // either route and only the request counts show which one was used.
  for (const bool own_keys : {true, false}) {
    Road road;
    road.keys = {{"UPSTAGE_API_KEY", "k"}, {"MURLOWEN_RELAY_TOKEN", "t"}};
    road.llm.reply_with_content(kNote);
    road.relay.reply_with_note(kNote);
    auto result = road.run(small_transcript(), own_keys ? "byok" : "hosted");
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(util::dump_compact(to_json(*result)), kNote);
    EXPECT_EQ(road.llm.requests().size(), own_keys ? 1u : 0u);
    EXPECT_EQ(road.relay.requests().size(), own_keys ? 0u : 1u);
  }
}

// The application's credentials follow the provider-mode rule.
TEST(ApplicationCredentials, ProviderModeText) {
  struct Case {
    std::optional<std::string> mode;
    bool own_keys;
  };
  // Default settings are enough, as only the mode rule is called and no key is looked up.
  const auto credentials = application_credentials(config::Settings{});
  // Surrounding white space and letter case are ignored, so " BYOK\n" counts as "byok". A space
  // inside the word does not match, and an absent, blank or unknown mode means the hosted route.
  for (const auto& c : {Case{std::nullopt, false}, Case{"", false}, Case{"  ", false},
                        Case{"HoStEd", false}, Case{"by ok", false}, Case{"other", false},
                        Case{"byok", true}, Case{" BYOK\n", true}, Case{"\tByOk ", true}}) {
    EXPECT_EQ(credentials.wants_own_keys(c.mode), c.own_keys) << c.mode.value_or("<none>");
  }
}

}  // namespace
}  // namespace murlowen::summary::finalize
