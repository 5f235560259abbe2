/*
 * Checks how the command table treats names, arguments, threads and results. Tests that need a
 * known behaviour install a body with set_body(), send the command through call() and look at the
 * Outcome; the argument cases go to check_args() directly, so no body runs for them. Because
 * call() blocks until the reply arrives, it hides whether a command answered before dispatch()
 * returned, so the threading test calls dispatch() itself for its synchronous half.
 */
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "commands/bind_all.hpp"
#include "support/recording_app.hpp"

namespace murlowen::commands {
namespace {

using util::Json;

// Dispatches and waits for the answer, whatever the command's mode.
Outcome call(const CommandTable& table, testing::RecordingApp& app, const std::string& name,
             const Json& args, bool* handled = nullptr) {
  // The reply callback captures this local by reference; waiting on the future below keeps it
  // alive until the answer is set.
  std::promise<Outcome> answer;
  auto future = answer.get_future();
  const bool h = table.dispatch(
      name, args, [&answer](Outcome o) { answer.set_value(std::move(o)); }, app);
  if (handled) *handled = h;
  // Returns before get(), which would block forever if no reply came for a name that was not
  // handled.
  if (!h) return util::Error("not handled");
  return future.get();
}

TEST(CommandTable, KnowsExactlyTheTwentySevenNames) {
  EXPECT_EQ(command_specs().size(), 27u);
  std::set<std::string> names;
  // The set drops duplicates, so 27 entries here as well as 27 specs means that no name occurs
  // twice.
  for (const auto& spec : command_specs()) names.insert(spec.name);
  EXPECT_EQ(names.size(), 27u);
}

TEST(CommandTable, NamesMatchExactlyAndCaseSensitively) {
  testing::RecordingApp app;
  const CommandTable table;
  // Changed capitals, a trailing space, a missing underscore, an empty name and a plugin-style
  // one: none of them may be matched loosely.
  for (const char* name :
       {"Log_frontend", "LOG_FRONTEND", "log_frontend ", "", "plugin:sql|load", "logfrontend"}) {
    // Starts as true, so the check passes only when call() has written false.
    bool handled = true;
    (void)call(table, app, name, Json::object(), &handled);
    EXPECT_FALSE(handled) << name;
  }
}

struct ArgCase {
  const char* command;
  Json args;
  bool accepted;
  // Empty in the accepted cases, where it is not looked at.
  const char* key_in_error;  // the key the refusal must name
};

TEST(CommandTable, ArgumentRefusalsNameCommandAndKey) {
  // Several numbers sit at the edge of a range: a rating of 255 passes and 256 does not, and
  // retentionDays is tried with 0, -1 and the largest 64-bit unsigned value. Null is accepted for
  // rating and prompt, which may also be left out, but a value of the wrong type is refused even
  // for a key that may be missing. Arrays are checked element by element, so one null among the
  // known paths refuses the call.
  const ArgCase cases[] = {
      {"cleanup_old_audio", {{"retentionDays", -1}}, false, "retentionDays"},
      {"cleanup_old_audio", {{"retentionDays", 1.5}}, false, "retentionDays"},
      {"cleanup_old_audio", {{"retentionDays", "7"}}, false, "retentionDays"},
      {"cleanup_old_audio", Json::object(), false, "retentionDays"},
      {"cleanup_old_audio", {{"retentionDays", 0}}, true, ""},
      {"cleanup_old_audio", {{"retentionDays", 18446744073709551615ull}}, true, ""},
      {"submit_review", {{"rating", 256}, {"body", "x"}}, false, "rating"},
      {"submit_review", {{"rating", -1}, {"body", "x"}}, false, "rating"},
      {"submit_review", {{"rating", nullptr}, {"body", "x"}}, true, ""},
      {"submit_review", {{"rating", 255}, {"body", "x"}}, true, ""},
      {"submit_review", {{"body", "x"}}, true, ""},
      {"submit_review", {{"rating", 3}}, false, "body"},
      {"start_capture", Json::object(), true, ""},
      {"start_capture", {{"providerMode", 3}}, false, "providerMode"},
      {"start_capture", {{"providerMode", "byok"}, {"micLanguage", true}}, false, "micLanguage"},
      {"accessibility_status", Json::object(), true, ""},
      {"accessibility_status", {{"prompt", nullptr}}, true, ""},
      {"accessibility_status", {{"prompt", "yes"}}, false, "prompt"},
      {"set_dictation_language", Json::object(), false, "lang"},
      {"set_dictation_language", {{"lang", "anything"}}, true, ""},
      {"finalize_session", {{"transcript", Json::array()}}, true, ""},
      {"finalize_session", {{"transcript", "[]"}}, false, "transcript"},
      {"finalize_session", {{"transcript", Json::array({1})}}, false, "transcript"},
      {"save_api_key", {{"name", "SONIOX_API_KEY"}}, false, "value"},
      {"save_api_key", {{"value", "v"}}, false, "name"},
      {"recover_recordings", {{"known", Json::array()}}, true, ""},
      {"recover_recordings", {{"known", Json::array({"/a/1", "/a/2"})}}, true, ""},
      {"recover_recordings", Json::object(), false, "known"},
      {"recover_recordings", {{"known", "/a/1"}}, false, "known"},
      {"recover_recordings", {{"known", Json::array({"/a/1", nullptr})}}, false, "known"},
  };
  for (const auto& c : cases) {
    // Finds the spec by name; the assertion below ends the test on a misspelt command before the
    // null pointer is dereferenced.
    const auto* spec = [&]() -> const CommandSpec* {
      for (const auto& s : command_specs()) {
        if (std::string(s.name) == c.command) return &s;
      }
      return nullptr;
    }();
    ASSERT_NE(spec, nullptr) << c.command;
    auto checked = check_args(*spec, c.args);
    EXPECT_EQ(checked.ok(), c.accepted) << c.command << " " << c.args.dump();
    if (!checked.ok()) {
      const std::string& text = checked.error().message();
      EXPECT_NE(text.find(c.command), std::string::npos) << text;
      EXPECT_NE(text.find(c.key_in_error), std::string::npos) << text;
    }
  }
}

TEST(CommandTable, FirstRefusedArgumentStopsTheBody) {
  testing::RecordingApp app;
  CommandTable table;
  std::atomic<int> runs = 0;
  table.set_body("submit_review", [&](const Call&) -> Outcome {
    ++runs;
    return util::OrderedJson(nullptr);
  });
  auto refused = call(table, app, "submit_review", {{"rating", 256}});
  ASSERT_FALSE(refused.ok());
  // The rating is read before the body, so the refusal names the rating, not the missing body.
  EXPECT_NE(refused.error().message().find("rating"), std::string::npos);
  EXPECT_EQ(runs, 0);
  // An empty text still counts as a given body and the rating may be missing, so this call gets
  // through and the count rises to 1.
  EXPECT_TRUE(call(table, app, "submit_review", {{"body", ""}}).ok());
  EXPECT_EQ(runs, 1);
}

TEST(CommandTable, MainBodiesAnswerBeforeDispatchReturnsAsyncOnThePool) {
  testing::RecordingApp app;
  CommandTable table;
  const auto main_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  table.set_body("storage_status", [&](const Call&) -> Outcome {
    ran_on = std::this_thread::get_id();
    return util::OrderedJson(nullptr);
  });
  bool answered = false;
  // Nothing waits here, so a true flag afterwards shows that the reply came before dispatch()
  // returned.
  table.dispatch(
      "storage_status", Json::object(), [&](Outcome) { answered = true; }, app);
  EXPECT_TRUE(answered);
  EXPECT_EQ(ran_on, main_thread);

  table.set_body("stop_capture", [&](const Call&) -> Outcome {
    ran_on = std::this_thread::get_id();
    return util::OrderedJson(nullptr);
  });
  // The body writes ran_on before it answers, and call() waits for that answer, so the read below
  // sees the finished write. The first half left the main thread's id in ran_on, so a body that
  // did not run would fail the check too.
  EXPECT_TRUE(call(table, app, "stop_capture", Json::object()).ok());
  EXPECT_NE(ran_on, main_thread);
}

TEST(CommandTable, ResultsSerialiseAsThePartsSay) {
  testing::RecordingApp app;
  CommandTable table;
  table.set_body("dictation_status",
                 [](const Call&) -> Outcome { return util::OrderedJson(false); });
  table.set_body("open_storage_folder",
                 [](const Call&) -> Outcome { return util::OrderedJson(nullptr); });
  table.set_body("inject_text", [](const Call&) -> Outcome { return util::Error("Refused: x"); });
  // An empty brace pair makes a null Json, not an empty object, so these two calls also expect
  // null to pass as no arguments.
  EXPECT_EQ(util::dump_compact(*call(table, app, "dictation_status", {})), "false");
  EXPECT_EQ(util::dump_compact(*call(table, app, "open_storage_folder", {})), "null");
  auto failed = call(table, app, "inject_text", {{"text", "hi"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Refused: x");
}

TEST(CommandTable, ThrowingBodyBecomesAnErrorText) {
  testing::RecordingApp app;
  CommandTable table;
  table.set_body("record_usage", [](const Call&) -> Outcome { throw std::runtime_error("boom"); });
  auto failed = call(table, app, "record_usage", {{"durationSec", 3}});
  ASSERT_FALSE(failed.ok());
  // Only the exception's own text is required; any words around it are left open.
  EXPECT_NE(failed.error().message().find("boom"), std::string::npos);
}

TEST(CommandTable, UnboundBodiesSayTheyAreNotInThisBuild) {
  testing::RecordingApp app;
  const CommandTable table;
  // The name is known, so the command counts as handled and answers with an error; an unknown name
  // would give "not handled" from call() instead.
  auto outcome = call(table, app, "inject_text", {{"text", "x"}});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message(), "inject_text is not available in this build");
}

TEST(CommandTable, SettingAnUnknownBodyIsAProgrammingError) {
  CommandTable table;
  // The name is checked when the body is set, so a misspelt one fails there instead of leaving the
  // intended command unbound.
  EXPECT_THROW(table.set_body("no_such_command", {}), std::logic_error);
}

}  // namespace
}  // namespace murlowen::commands
