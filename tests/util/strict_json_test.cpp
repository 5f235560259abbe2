/*
 * Checks which texts parse_strict accepts, how it words a refusal, and how describe_kind names a
 * JSON value for a message. The parse tests feed a literal text with a set of options and look at
 * ok() or at the error's message, so the exact wording is part of what is held fixed. Options left
 * out of a braced list keep their defaults, and the first test relies on this by calling the
 * parser both with and without a key rule.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "util/json.hpp"

namespace murlowen::util {
namespace {

// Only the outermost object and the objects directly inside its "items" array must keep their
// keys unique.
bool outer_and_items(JsonPath path) {
  // The path leads to the object being checked: empty for the outermost one, and "items" followed
  // by an array step for an element of that array. The size test comes first so that both indexes
  // exist. An array nested in "items" gives three steps, so its objects may repeat keys.
  return path.empty() ||
         (path.size() == 2 && !path[0].in_array && path[0].key == "items" && path[1].in_array);
}

TEST(StrictJson, RefusesRepeatedKeysOnlyWhereTheRulesAsk) {
  const struct {
    const char* text;
    bool every_object_ok;
    bool outer_and_items_ok;
  } cases[] = {
      {R"({"a":1,"b":2})", true, true},
      {R"({"a":1,"a":2})", false, false},
      {R"({"x":{"k":1,"k":2}})", false, true},
      {R"({"items":[{"k":1,"k":2}]})", false, false},
      {R"({"items":[[{"k":1,"k":2}]]})", false, true},
      {R"({"other":[{"k":1,"k":2}]})", false, true},
      {R"([{"items":[{"k":1,"k":2}]}])", false, true},
      {R"({"a":{"k":1},"b":{"k":2}})", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // With no rule given, a repeated key is refused at every depth these cases reach.
    EXPECT_EQ(parse_strict(c.text).ok(), c.every_object_ok);
    EXPECT_EQ(parse_strict(c.text, {.unique_keys = outer_and_items}).ok(), c.outer_and_items_ok);
  }
  // Without the check the last value is kept, as the usual readers do.
  const auto lenient =
      parse_strict(R"({"a":1,"a":2})", {.unique_keys = [](JsonPath) { return false; }});
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ((*lenient)["a"], 2);
}

TEST(StrictJson, ErrorTextsReadableOrRaw) {
  const std::string repeated = "{\n  \"a\": 1,\n  \"a\": 2}";
  auto readable = parse_strict(repeated);
  ASSERT_FALSE(readable.ok());
  EXPECT_EQ(readable.error().message(), "duplicate field `a` at line 3, column 5");
  // An empty unique_keys does not switch the check off: the repeat is still refused, and Raw only
  // drops the position.
  auto raw = parse_strict(repeated, {.unique_keys = {}, .errors = StrictJson::Errors::Raw});
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error().message(), "duplicate field `a`");

  // The reader's tag goes in readable texts, and a cut character is made valid UTF-8.
  const std::string broken = "{\"a\": \xED\x95";
  readable = parse_strict(broken);
  ASSERT_FALSE(readable.ok());
  EXPECT_TRUE(readable.error().message().starts_with("parse error at line 1, column "))
      << readable.error().message();
  raw = parse_strict(broken, {.unique_keys = {}, .errors = StrictJson::Errors::Raw});
  ASSERT_FALSE(raw.ok());
  EXPECT_TRUE(raw.error().message().starts_with("[json.exception.parse_error.101] "))
      << raw.error().message();

  // Trailing text after the one value is refused; white space is not.
  EXPECT_FALSE(parse_strict("{} {}").ok());
  EXPECT_TRUE(parse_strict("{} \n").ok());
}

TEST(StrictJson, DeepNestingIsRefusedAtTheLimit) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The outermost array does not count towards max_depth, so 9 brackets fit a limit of 8 and 10 do
  // not.
  EXPECT_TRUE(parse_strict(nested(9), {.unique_keys = {}, .max_depth = 8}).ok());
  const auto deep = parse_strict(nested(10), {.unique_keys = {}, .max_depth = 8});
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "JSON nested too deeply");
  // The refusal has to come back as an error even for 100000 open levels, not exhaust the stack.
  EXPECT_FALSE(
      parse_strict("{\"x\":" + std::string(100000, '['), {.unique_keys = {}, .max_depth = 64})
          .ok());
}

TEST(DescribeKind, NamesEachKindAndCutsLongTexts) {
  const std::string long_text(50, 'x');
  const struct {
    Json value;
    // Limits the characters of a string's content; the word before it and the quotes are not
    // counted, so 50 letters with a limit of 40 give 40 between the quotes.
    std::size_t max_chars;
    std::string expected;
  } cases[] = {
      {Json(nullptr), 40, "null"},
      {Json(true), 40, "boolean `true`"},
      {Json(-3), 40, "integer `-3`"},
      {Json(7u), 40, "integer `7`"},
      {Json(0.5), 40, "floating point `0.5`"},
      {Json::array(), 40, "a sequence"},
      {Json::object(), 40, "a map"},
      {Json("a\"b"), 40, R"(string "a\"b")"},
      {Json(long_text), 40, "string \"" + std::string(40, 'x') + "\""},
      {Json(long_text), std::numeric_limits<std::size_t>::max(), "string \"" + long_text + "\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_kind(c.value, c.max_chars), c.expected);
  }
  // The default limit leaves 50 characters whole.
  EXPECT_EQ(describe_kind(Json(long_text)), "string \"" + long_text + "\"");
}

}  // namespace
}  // namespace murlowen::util
