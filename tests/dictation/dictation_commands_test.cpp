// The dictation commands through the headless driver, in a process that cannot see a keyboard
// (no display), so typing is not permitted.
#include <gtest/gtest.h>

#include "support/driver_run.hpp"

namespace murlowen {
namespace {

using testing::driver_request;

TEST(DictationCommands, AnswerWithoutAKeyboardToWatch) {
  const auto lines = testing::run_driver(
      testing::ChildOptions{.args = {},
                            .env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}},
      {driver_request(1, "dictation_status"), driver_request(2, "accessibility_status"),
       driver_request(3, "accessibility_status", {{"prompt", true}}),
       driver_request(4, "accessibility_status", {{"prompt", nullptr}}),
       driver_request(5, "inject_text", {{"text", "hello"}}),
       driver_request(6, "set_dictation_language", {{"lang", " KO"}}),
       driver_request(7, "set_dictation_language"),
       driver_request(8, "set_dictation_language", {{"lang", 5}}),
       driver_request(9, "accessibility_status", {{"prompt", "yes"}})});
  std::map<int, util::Json> answers;
  for (const auto& line : lines) {
    if (line.contains("id") && line["id"].is_number()) answers[line["id"].get<int>()] = line;
  }
  ASSERT_EQ(answers.size(), 9u);
  EXPECT_EQ(answers[1]["ok"], false);
  EXPECT_EQ(answers[2]["ok"], false);
  EXPECT_EQ(answers[3]["ok"], false);
  EXPECT_EQ(answers[4]["ok"], false);
  EXPECT_EQ(answers[5]["err"], "accessibility_not_trusted");
  EXPECT_EQ(answers[6]["ok"], nullptr);
  // Argument checks are the command table's: a missing or mistyped key names itself.
  for (const auto& [id, key] :
       std::vector<std::pair<int, std::string>>{{7, "`lang`"}, {8, "`lang`"}, {9, "`prompt`"}}) {
    EXPECT_NE(answers[id].value("err", "").find(key), std::string::npos) << answers[id].dump();
  }
}

}  // namespace
}  // namespace murlowen
