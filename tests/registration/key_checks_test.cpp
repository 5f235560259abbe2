// verify_api_key's three checks against loopback fakes, and the key commands through the table.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "fakes/fake_llm_server.hpp"
#include "fakes/fake_relay_http.hpp"
#include "fakes/fake_stt_key_server.hpp"
#include "fakes/recording_http_server.hpp"
#include "fakes/silent_server.hpp"
#include "fixture.hpp"
#include "registration/commands.hpp"
#include "registration/key_checks.hpp"
#include "registration/stt_key_check.hpp"
#include "support/recording_app.hpp"
#include "util/text.hpp"

namespace murlowen::testing {
namespace {

using namespace std::chrono_literals;

// 1,000 characters of two, three and four bytes each.
std::string long_multibyte_body() {
  std::string body;
  const char* pieces[] = {"é", "한", "🙂", "x"};
  // One round of the four pieces is 2 + 3 + 4 + 1 = 10 bytes, so the body has 2,500 bytes. Its
  // first 200 characters are 50 rounds or 500 bytes, whereas a cut at 200 bytes would keep just 80
  // characters; the two ways of counting cannot be confused.
  for (int i = 0; i < 1000; ++i) body += pieces[i % 4];
  return body;
}

TEST(LlmKeyCheck, Verdicts) {
  const std::string body = long_multibyte_body();
  struct Case {
    CannedResponse answer;
    std::string expected;  // "" for accepted
  };
  // 200 and 201 both accept, whatever the body. 401 has a fixed sentence that leaves the service's
  // body out, while the other refusals give the status, its reason phrase and at most 200
  // characters of the body. The 599 row shows a status without a known phrase, and that an empty
  // body still leaves the ": " at the end.
  const Case cases[] = {
      {{200, "{}"}, ""},
      {{201, ""}, ""},
      {{401, "nope"}, "Upstage rejected the key (401)"},
      {{500, body, "text/plain"},
       "HTTP 500 Internal Server Error: " + util::truncate_chars(body, 200)},
      {{403, "short"}, "HTTP 403 Forbidden: short"},
      {{599, ""}, "HTTP 599 <unknown status code>: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    FakeLlmServer llm;
    llm.set_answer(c.answer);
    CredentialsFixture fx;
    config::Settings settings;
    settings.llm_chat_completions_url = llm.chat_url();
    const auto verdict = registration::verify_llm_key(fx.context(settings), "sk-test");
    if (c.expected.empty()) {
      EXPECT_TRUE(verdict.ok()) << verdict.error().message();
    } else {
      ASSERT_FALSE(verdict.ok());
      EXPECT_EQ(verdict.error().message(), c.expected);
    }
    const auto requests = llm.requests();
    // One check costs exactly one request; a retry after a 500 would fail here.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer sk-test");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    // Compared as a whole string, so the order of the fields counts too: they are sorted by name.
    // Asking for a single token keeps the answer to the ping as short as possible.
    EXPECT_EQ(requests[0].body, R"({"max_tokens":1,"messages":[{"content":"ping","role":"user"}],)"
                                R"("model":"solar-pro3","stream":false})");
  }
  // The expected text of the 500 row is itself built with truncate_chars, so the helper's result
  // is measured here on its own; otherwise a wrong cut would agree with itself.
  EXPECT_EQ(util::char_count(util::truncate_chars(body, 200)), 200u);
}

TEST(LlmKeyCheck, RequestFailures) {
  CredentialsFixture fx;
  config::Settings settings;
  {
    // This fake is destroyed at the end of the block while settings keeps its address, so the
    // check below finds no server there.
    FakeLlmServer gone;
    settings.llm_chat_completions_url = gone.chat_url();
  }
  auto verdict = registration::verify_llm_key(fx.context(settings), "sk");
  ASSERT_FALSE(verdict.ok());
  EXPECT_TRUE(verdict.error().message().starts_with("Request failed: "));
  // A key with a line break never reaches the wire as extra headers.
  FakeLlmServer llm;
  settings.llm_chat_completions_url = llm.chat_url();
  verdict = registration::verify_llm_key(fx.context(settings), "sk\r\nx-injected: 1");
  ASSERT_FALSE(verdict.ok());
  EXPECT_TRUE(verdict.error().message().starts_with("Request failed: "));
  // The message alone would not show where the request failed; the empty list proves that the key
  // was refused before anything was sent.
  EXPECT_TRUE(llm.requests().empty());
}

TEST(RelayCheck, Verdicts) {
  struct Case {
    CannedResponse answer;
    std::string expected;
  };
  // As with the language model, 401 has its own sentence and other statuses quote the body. The
  // 502 row sends 300 characters and expects the first 200.
  const Case cases[] = {
      {{200, "{\"ok\":true}"}, ""},
      {{401, "no"}, "Murlowen relay rejected the token (401)"},
      {{403, "forbidden here"}, "HTTP 403 Forbidden: forbidden here"},
      {{502, std::string(300, 'b'), "text/plain"},
       "HTTP 502 Bad Gateway: " + std::string(200, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    FakeRelayHttp relay;
    relay.set_auth_check(c.answer);
    CredentialsFixture fx;
    // The surplus slashes take the check through the same clean-up of the address that the relay
    // override gets elsewhere.
    fx.env->set("MURLOWEN_RELAY_URL", relay.base_url() + "//");
    const auto verdict = registration::verify_relay_token(fx.context(), "relay-tok");
    if (c.expected.empty()) {
      EXPECT_TRUE(verdict.ok()) << verdict.error().message();
    } else {
      ASSERT_FALSE(verdict.ok());
      EXPECT_EQ(verdict.error().message(), c.expected);
    }
    const auto requests = relay.auth_check_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer relay-tok");
  }
}

TEST(RelayCheck, TimeOut) {
  FakeRelayHttp relay;
  // The delayed answer is a 200, which would be accepted if the check waited for it, so a refusal
  // can come only from the time bound of 300 ms set below.
  relay.set_auth_check({200, "", "text/plain", 5s});
  CredentialsFixture fx;
  fx.env->set("MURLOWEN_RELAY_URL", relay.base_url());
  auto ctx = fx.context();
  ctx.http_timeout = 300ms;
  const auto verdict = registration::verify_relay_token(ctx, "tok");
  ASSERT_FALSE(verdict.ok());
  EXPECT_TRUE(verdict.error().message().starts_with("Request failed: "))
      << verdict.error().message();
}

TEST(SttKeyCheck, FirstDecidingMessageOrSilence) {
  struct Case {
    const char* label;
    std::vector<SttStep> script;
    std::string expected;  // "" for accepted
    bool end_of_audio;     // the empty text message reaches the server
  };
  // Refusal hangs on error_message, not on error_code. In the row of unreadable messages seven
  // come before the deciding one: if any of them counted as an ordinary message the key would be
  // accepted, and if the repeated field were read the text would be "a" or "b" instead of "second
  // key". A close refuses even with an empty reason, and then the error text is empty as well.
  const Case cases[] = {
      {"silence is acceptance", {}, "", true},
      {"error message refuses",
       {SttStep::text(R"({"error_code":401,"error_message":"Invalid API key","tokens":[]})")},
       "Invalid API key",
       true},
      {"tokens without error accept",
       {SttStep::text(R"({"tokens":[{"text":"hi","is_final":true}],"finished":false})")},
       "",
       true},
      {"unreadable messages are passed over",
       {SttStep::binary("\x01\x02"), SttStep::text("not json"), SttStep::text(R"({"tokens":null})"),
        SttStep::text(R"({"tokens":[{"is_final":true}]})"),
        SttStep::text(R"({"error_message":"a","error_message":"b"})"),
        SttStep::text(R"({"finished":null})"), SttStep::text("[1]"),
        SttStep::text(R"({"error_message":"second key"})")},
       "second key",
       true},
      {"error_code without message is an ordinary message",
       {SttStep::text(R"({"error_code":500})")},
       "",
       true},
      {"close with a reason", {SttStep::close("bad key")}, "bad key", false},
      {"close with an empty reason", {SttStep::close("")}, "", false},
      {"close without a frame", {SttStep::close_without_frame()}, "server closed", false},
      {"dropped connection", {SttStep::drop()}, "stream ended without verdict", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeSttKeyServer server(c.script);
    const auto verdict =
        registration::verify_stt_key(server.url(), "  key with spaces ", 400ms, 10s);
    // An empty expected text means acceptance except in the row that closes with an empty reason,
    // which is a refusal without words. The label tells them apart, so labels of closing rows must
    // go on starting with "close", and no accepting row may.
    const bool expect_refusal = !c.expected.empty() || std::string(c.label).find("close") == 0;
    if (!expect_refusal) {
      EXPECT_TRUE(verdict.ok()) << verdict.error().message();
    } else {
      ASSERT_FALSE(verdict.ok());
      EXPECT_EQ(verdict.error().message(), c.expected);
    }
    ASSERT_EQ(server.configs().size(), 1u);
    // The spaces around the key arrive unchanged: the check sends what it was given and does not
    // trim it.
    EXPECT_EQ(server.configs()[0],
              R"({"api_key":"  key with spaces ","audio_format":"pcm_s16le","model":"stt-rt-v4",)"
              R"("num_channels":1,"sample_rate":16000})");
    // Rows marked false leave the point open; they do not require that the message stayed away,
    // since the server ends the connection by itself there.
    if (c.end_of_audio) {
      EXPECT_TRUE(server.wait_for_end_of_audio(10s));
    }
  }
}

TEST(SttKeyCheck, ConnectFailures) {
  std::string url;
  {
    FakeSttKeyServer gone;
    url = gone.url();
  }
  // Silence on an open connection means acceptance, so a connection that was never made has to be
  // told apart from it and refused.
  auto verdict = registration::verify_stt_key(url, "k", 300ms, 10s);
  ASSERT_FALSE(verdict.ok());
  EXPECT_TRUE(verdict.error().message().starts_with("Connect failed: "));

  // An HTTP server that declines the upgrade.
  RecordingHttpServer http;
  verdict = registration::verify_stt_key(
      "ws://127.0.0.1:" + std::to_string(http.port()) + "/transcribe-websocket", "k", 300ms, 10s);
  ASSERT_FALSE(verdict.ok());
  EXPECT_TRUE(verdict.error().message().starts_with("Connect failed: "));
}

// A service that takes the connection and never answers cannot hold a check: each gives up after
// its bound with the client's words for it.
TEST(KeyChecks, ServiceThatNeverAnswers) {
  struct Case {
    const char* name;
    const char* starts;
  };
  // The speech check reports a connect failure although the server takes the connection, because
  // the WebSocket handshake is still unanswered. For the two HTTP checks the same silence is a
  // failed request.
  const Case cases[] = {
      {"UPSTAGE_API_KEY", "Request failed: "},
      {"MURLOWEN_RELAY_TOKEN", "Request failed: "},
      {"SONIOX_API_KEY", "Connect failed: Connection timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held in an optional so that the server can be taken down in the middle of the test, while a
    // check may still be waiting on it.
    std::optional<testing::SilentServer> silent(std::in_place);
    CredentialsFixture fx;
    config::Settings settings;
    // All three addresses lead to the same silent server, so each case can expect one connection
    // whichever check its name selects.
    settings.llm_chat_completions_url = silent->url("http", "/v1/chat/completions");
    settings.stt_realtime_url = silent->url("ws", "/transcribe-websocket");
    fx.env->set("MURLOWEN_RELAY_URL", silent->url("http", ""));
    auto ctx = fx.context(settings);
    ctx.http_timeout = 300ms;
    // The check runs on its own thread so that a hang becomes a test failure after 60 s. Both
    // get() and the future's destructor wait for the thread, which is why a stuck check has to be
    // released first.
    auto check = std::async(std::launch::async,
                            [&] { return registration::verify_api_key(ctx, c.name, "k"); });
    const bool answered = check.wait_for(60s) == std::future_status::ready;
    // Read before the reset below, which may destroy the server and its count with it.
    EXPECT_EQ(silent->connection_count(), 1u);
    if (!answered) silent.reset();  // lets the stuck check end
    const auto verdict = check.get();
    EXPECT_TRUE(answered) << "the check waited for a service that never answers";
    ASSERT_FALSE(verdict.ok());
    EXPECT_TRUE(verdict.error().message().starts_with(c.starts)) << verdict.error().message();
  }
}

// Runs the key commands by name through a command table, as a caller would, over the in-memory
// credentials. The table builds the context from the settings of the app that is passed to the
// call, so a test can use the same table with an app of its own and reach other addresses. Changes
// to fx_ between calls show in the next answer.
class KeyCommands : public ::testing::Test {
 protected:
  KeyCommands() {
    // The function captures this and reads fx_ when it is called, so the table must not be used
    // after the fixture is gone.
    registration::bind_commands(table_, [this](AppHandle& app) {
      auto ctx = fx_.context(app.settings());
      return ctx;
    });
  }
  commands::Outcome call(const std::string& name, const util::Json& args) {
    return app_.call(table_, name, args);
  }
  // An unexpected success is reported as a failure and gives an empty string, so the test goes on
  // without reading an error that is not there.
  std::string error_of(const std::string& name, const util::Json& args) {
    const auto outcome = call(name, args);
    EXPECT_FALSE(outcome.ok());
    return outcome.ok() ? std::string() : outcome.error().message();
  }
  util::OrderedJson status(const std::string& name) {
    auto outcome = call("api_key_status", {{"name", name}});
    EXPECT_TRUE(outcome.ok());
    return outcome.ok() ? *outcome : util::OrderedJson();
  }

  CredentialsFixture fx_;
  commands::CommandTable table_;
  RecordingApp app_;
};

TEST_F(KeyCommands, UnknownNamesAreRefusedByAllFour) {
  // The machine id is an item the application stores, but these commands do not offer it. The
  // lower-case name shows that names must match exactly.
  for (const std::string name : {"MURLOWEN_MACHINE_ID", "soniox_api_key", "OPENAI_API_KEY", ""}) {
    SCOPED_TRACE(name);
    const std::string expected = "Unknown key: " + name;
    EXPECT_EQ(error_of("api_key_status", {{"name", name}}), expected);
    EXPECT_EQ(error_of("save_api_key", {{"name", name}, {"value", "v"}}), expected);
    EXPECT_EQ(error_of("clear_api_key", {{"name", name}}), expected);
    EXPECT_EQ(error_of("verify_api_key", {{"name", name}, {"value", "v"}}), expected);
    // The empty value is refused first.
    EXPECT_EQ(error_of("verify_api_key", {{"name", name}, {"value", ""}}), "Empty key");
  }
  // The refused save above carried the value "v"; nothing of it may have reached the store.
  EXPECT_EQ(fx_.store->get("MURLOWEN_MACHINE_ID"), std::nullopt);
}

TEST_F(KeyCommands, StatusFollowsTheLookupOrder) {
  const auto absent = status("UPSTAGE_API_KEY");
  EXPECT_EQ(util::dump_compact(absent), R"({"present":false,"source":null})");

  // The sources are added from the weakest up, file, then environment, then store, and none is
  // taken away, so each new answer shows that the later one wins over those before it.
  fx_.write_fallback("upstage.env", "UPSTAGE_API_KEY=file-value\n");
  EXPECT_EQ(util::dump_compact(status("UPSTAGE_API_KEY")), R"({"present":true,"source":"file"})");
  fx_.env->set("UPSTAGE_API_KEY", "env-value");
  EXPECT_EQ(util::dump_compact(status("UPSTAGE_API_KEY")), R"({"present":true,"source":"env"})");

  ASSERT_TRUE(call("save_api_key", {{"name", "UPSTAGE_API_KEY"}, {"value", " stored \n"}}).ok());
  EXPECT_EQ(fx_.store->get("UPSTAGE_API_KEY"), " stored \n");  // stored as given
  EXPECT_EQ(util::dump_compact(status("UPSTAGE_API_KEY")),
            R"({"present":true,"source":"keychain"})");

  // Verifying changes nothing.
  EXPECT_EQ(error_of("verify_api_key", {{"name", "UPSTAGE_API_KEY"}, {"value", ""}}), "Empty key");
  EXPECT_EQ(util::dump_compact(status("UPSTAGE_API_KEY")),
            R"({"present":true,"source":"keychain"})");

  ASSERT_TRUE(call("clear_api_key", {{"name", "UPSTAGE_API_KEY"}}).ok());
  // Clearing takes away the stored value alone; the environment's value is still set and shows
  // again.
  EXPECT_EQ(util::dump_compact(status("UPSTAGE_API_KEY")), R"({"present":true,"source":"env"})");

  // A failing store is passed over by the status.
  fx_.store->put("UPSTAGE_API_KEY", "x");
  // The store holds a value again but cannot be read. The status names the next source instead of
  // reporting an error.
  fx_.store->fail_lookup = true;
  EXPECT_EQ(util::dump_compact(status("UPSTAGE_API_KEY")), R"({"present":true,"source":"env"})");
}

TEST_F(KeyCommands, StoreFailuresReachTheCaller) {
  fx_.store->fail_store = true;
  EXPECT_EQ(error_of("save_api_key", {{"name", "SONIOX_API_KEY"}, {"value", "v"}}),
            "secret save failed for SONIOX_API_KEY");
  fx_.store->fail_remove = true;
  EXPECT_EQ(error_of("clear_api_key", {{"name", "SONIOX_API_KEY"}}),
            "secret clear failed for SONIOX_API_KEY");
  // With the store working again, the missing HOME is the one thing left to make clearing fail:
  // the command needs the home folder as well as the store.
  fx_.store->fail_remove = false;
  fx_.env->unset("HOME");
  EXPECT_EQ(error_of("clear_api_key", {{"name", "SONIOX_API_KEY"}}), "HOME not set");
}

TEST_F(KeyCommands, VerifyRoutesByName) {
  // Each of the three fakes refuses in its own words, so the error text tells which service was
  // asked.
  FakeSttKeyServer stt({SttStep::text(R"({"error_message":"stt says no"})")});
  FakeLlmServer llm;
  llm.set_answer({401, ""});
  FakeRelayHttp relay;
  relay.set_auth_check({401, ""});
  config::Settings settings;
  settings.stt_realtime_url = stt.url();
  settings.llm_chat_completions_url = llm.chat_url();
  // A second app is needed because app_ was built without these addresses; the relay's address
  // comes from the environment instead.
  RecordingApp app(settings);
  fx_.env->set("MURLOWEN_RELAY_URL", relay.base_url());

  const auto err = [&](const char* name) {
    auto outcome = app.call(table_, "verify_api_key", {{"name", name}, {"value", "v"}});
    return outcome.ok() ? std::string("<accepted>") : outcome.error().message();
  };
  EXPECT_EQ(err("SONIOX_API_KEY"), "stt says no");
  EXPECT_EQ(err("UPSTAGE_API_KEY"), "Upstage rejected the key (401)");
  EXPECT_EQ(err("MURLOWEN_RELAY_TOKEN"), "Murlowen relay rejected the token (401)");
  // Checking a key must not save it.
  EXPECT_TRUE(fx_.store->get("SONIOX_API_KEY") == std::nullopt);
}

}  // namespace
}  // namespace murlowen::testing
