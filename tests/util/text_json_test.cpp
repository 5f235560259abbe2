/*
 * Covers the text helpers, the two JSON types with their writer and parser, and the error chain of
 * Result. The text and JSON parts share one rule: malformed UTF-8 turns into U+FFFD, the bytes EF
 * BF BD, instead of causing a failure. The tests keep no common state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/text.hpp"

namespace murlowen::util {
namespace {

struct TruncateCase {
  const char* name;
  std::string input;
  std::size_t max;
  std::string expected;
};

TEST(TruncateChars, CutsByCharactersNeverBytes) {
  // Each malformed byte counts as one character and becomes one U+FFFD. The cut sequence EC 95
  // after "ab" therefore makes four characters and just fits a limit of 4, while C0 AF with a
  // limit of 1 keeps a single replacement.
  const TruncateCase cases[] = {
      {"ascii shorter", "abc", 5, "abc"},
      {"ascii exact", "abcde", 5, "abcde"},
      {"ascii cut", "abcdef", 3, "abc"},
      {"zero", "abc", 0, ""},
      {"hangul", "안녕하세요", 2, "안녕"},
      {"mixed", "a안b녕", 3, "a안b"},
      {"emoji is one char", "😀😀x", 2, "😀😀"},
      {"empty", "", 3, ""},
      {"stray continuation byte",
       std::string("a\x80"
                   "b"),
       2, "a\xEF\xBF\xBD"},
      {"truncated sequence at end", std::string("ab\xEC\x95"), 4, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong encoding", std::string("\xC0\xAF"), 1, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_chars(c.input, c.max), c.expected) << c.name;
    EXPECT_TRUE(is_valid_utf8(truncate_chars(c.input, c.max))) << c.name;
  }
  // Two Hangul syllables, a space and two letters make 5, although the text takes 9 bytes.
  EXPECT_EQ(char_count("안녕 hi"), 5u);
}

TEST(ToCodePoints, DecodesEveryWidthAndReplacesMalformedBytes) {
  EXPECT_EQ(to_code_points("aÜ안😀"), U"aÜ안😀");
  EXPECT_EQ(to_code_points(""), U"");
  // The literal is split because b is a hex digit and would otherwise be read as part of the \x80
  // escape.
  EXPECT_EQ(to_code_points(std::string("a\x80"
                                       "b")),
            U"a\uFFFDb");
  EXPECT_EQ(to_code_points(std::string("\xC0\xAF")), U"\uFFFD\uFFFD");
  EXPECT_EQ(to_code_points(std::string("x\xF0\x9F\x98")), U"x\uFFFD\uFFFD\uFFFD");
  // The explicit length keeps the zero byte; built from the bare literal, the string would be
  // empty.
  EXPECT_EQ(to_code_points(std::string("\0", 1)), std::u32string(1, U'\0'));
}

TEST(Json, GenericMapsSortKeysRecordsKeepDeclaredOrder) {
  Json generic;
  generic["zeta"] = 1;
  generic["alpha"] = 2;
  generic["Mid"] = 3;
  // Keys sort by byte value, so the capital M comes before the lower-case letters.
  EXPECT_EQ(dump_compact(generic), R"({"Mid":3,"alpha":2,"zeta":1})");

  OrderedJson record;
  record["zeta"] = 1;
  record["alpha"] = 2;
  EXPECT_EQ(dump_compact(record), R"({"zeta":1,"alpha":2})");
}

TEST(Json, NonFiniteFloatsAreWrittenAsNull) {
  OrderedJson record;
  record["nan"] = std::numeric_limits<double>::quiet_NaN();
  record["inf"] = -std::numeric_limits<double>::infinity();
  record["finite"] = 1.5;
  EXPECT_EQ(dump_compact(record), R"({"nan":null,"inf":null,"finite":1.5})");
  EXPECT_TRUE(finite_or_null(std::nan("")).is_null());
}

TEST(Json, MalformedUtf8IsReplacedNotThrown) {
  Json value = std::string("ok\xFF");
  // The bad byte is replaced on writing; the value itself was built from it unchanged.
  EXPECT_EQ(dump_compact(value), "\"ok\xEF\xBF\xBD\"");
}

TEST(Json, ParseErrorsAreResults) {
  EXPECT_TRUE(parse_json(R"({"a":1})").ok());
  auto bad = parse_json("{not json");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().message().empty());
}

TEST(Result, ErrorChainOutermostFirst) {
  // Each context call wraps the error before it, so the last one added is the message. The cause
  // is the innermost text, which skips "create folder"; only the chain shows all three.
  Result<int> r = Error("permission denied").context("create folder").context("app data dir");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "app data dir");
  EXPECT_EQ(r.error().cause(), "permission denied");
  EXPECT_EQ(r.error().chain(), "app data dir: create folder: permission denied");

  Result<int> good = 5;
  // On a success, context passes the value through and its text goes nowhere.
  EXPECT_EQ(*std::move(good).context("unused"), 5);
  Result<void> v = Result<void>(Error("inner")).context("outer");
  EXPECT_EQ(v.error().chain(), "outer: inner");
}

}  // namespace
}  // namespace murlowen::util
