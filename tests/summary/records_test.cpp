/*
 * Pins the JSON form of notes, utterances and hosted requests, and the rules for reading them. The
 * read tests run table rows through expect_reading, which writes a good record back and compares
 * all of it, or looks for a fragment in the error. Utterances are read from an already parsed Json
 * value and notes straight from text, so the note rows also cover trailing input, duplicate keys
 * and line and column positions. Writing back makes defaults visible: an absent optional field
 * comes out as null.
 */
#include <gtest/gtest.h>

#include <string>

#include "summary/records.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen::summary::finalize {
namespace {

using util::Json;

TEST(NoteRecords, WrittenFormsKeepDeclaredOrderAndNulls) {
  // An absent quote is written as null, not left out, so a written note has all four keys.
  EXPECT_EQ(util::dump_compact(to_json(empty_note())),
            R"({"tldr":"","outline":[],"onepager":"","quote":null})");

  // Filled by position: tldr, outline, onepager, quote, and within the chunk title, bullets, ids.
  // Swapping two string fields in the struct would still compile, but would show here.
  FinalizeResult note{"요약", {{"제목", {"a", "b"}, {3, 9}}}, "## 본문", std::string("Hi")};
  EXPECT_EQ(util::dump_compact(to_json(note)),
            R"({"tldr":"요약","outline":[{"topic_title":"제목","bullets":["a","b"],)"
            R"("ref_utterance_ids":[3,9]}],"onepager":"## 본문","quote":"Hi"})");

  // The outer braces are the request and its list of utterances. One has no Korean text and one
  // has it, which covers both null and a string for koText; the negative id must pass through
  // unchanged.
  const HostedFinalizeRequest request{{{-3, "10:00:01", "user", "hi", std::nullopt},
                                       {4, "10:00:02", "system", "yo", std::string("요")}}};
  EXPECT_EQ(util::dump_compact(to_json(request)),
            R"({"transcript":[{"id":-3,"time":"10:00:01","speaker":"user","enText":"hi",)"
            R"("koText":null},{"id":4,"time":"10:00:02","speaker":"system","enText":"yo",)"
            R"("koText":"요"}]})");
}

// A case's verdict on a read: the record written back when it reads, else a fragment of the error.
template <typename T>
void expect_reading(const util::Result<T>& read, bool ok, const std::string& expect) {
  // An ASSERT here leaves only this function, not the test that called it. Both parameterized
  // tests make this call their last step, so nothing runs on after a failed read.
  if (ok) {
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(util::dump_compact(to_json(*read)), expect);
  } else {
    ASSERT_FALSE(read.ok()) << util::dump_compact(to_json(*read));
    // Matches anywhere in the message. An empty expect would match every error, so failing rows
    // need a real fragment.
    EXPECT_NE(read.error().message().find(expect), std::string::npos) << read.error().message();
  }
}

struct UtteranceCase {
  const char* name;
  // Well-formed JSON in every row; what fails is a field's type, range or absence.
  const char* json;
  bool ok;
  const char* expect;  // the utterance written back, or a fragment of the error
};

class UtteranceReading : public ::testing::TestWithParam<UtteranceCase> {};

TEST_P(UtteranceReading, FollowsTheReadingRules) {
  const auto& c = GetParam();
  // Parsing comes first, so read_utterance sees values without text positions, and a wrong type is
  // located by its key, such as `time`.
  expect_reading(read_utterance(Json::parse(c.json)), c.ok, c.expect);
}

// An id must be written as an integer: 12.0 and 1e3 are refused as floating point though their
// values are whole, and 9223372036854775808 is one above the largest signed 64-bit number. A
// missing koText and a null one read the same, but null is refused for the required time. Key
// order is free, and unknown keys are skipped with whatever is nested in them.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtteranceReading,
    ::testing::Values(
        UtteranceCase{"no_ko_text", R"({"id":1,"time":"t","speaker":"user","enText":"x"})", true,
                      R"({"id":1,"time":"t","speaker":"user","enText":"x","koText":null})"},
        UtteranceCase{"keys_in_any_order_and_unknown_keys",
                      R"({"koText":"가","extra":{"deep":[1,{}]},"enText":"x","speaker":"s",)"
                      R"("time":"t","id":-3,"final":true})",
                      true, R"({"id":-3,"time":"t","speaker":"s","enText":"x","koText":"가"})"},
        UtteranceCase{"null_ko_text",
                      R"({"id":2,"time":"t","speaker":"s","enText":"x","koText":null})", true,
                      R"({"id":2,"time":"t","speaker":"s","enText":"x","koText":null})"},
        UtteranceCase{"fractional_id", R"({"id":12.0,"time":"t","speaker":"s","enText":"x"})",
                      false, "invalid type: floating point `12.0`, expected i64 at `id`"},
        UtteranceCase{"exponent_id", R"({"id":1e3,"time":"t","speaker":"s","enText":"x"})", false,
                      "floating point"},
        UtteranceCase{"id_out_of_range",
                      R"({"id":9223372036854775808,"time":"t","speaker":"s","enText":"x"})", false,
                      "invalid value: integer `9223372036854775808`, expected i64"},
        UtteranceCase{"missing_en_text", R"({"id":1,"time":"t","speaker":"s"})", false,
                      "missing field `enText` in struct InputUtterance"},
        UtteranceCase{"null_time", R"({"id":1,"time":null,"speaker":"s","enText":"x"})", false,
                      "invalid type: null, expected a string at `time`"},
        UtteranceCase{"number_ko_text",
                      R"({"id":1,"time":"t","speaker":"s","enText":"x","koText":5})", false,
                      "invalid type: integer `5`, expected a string at `koText`"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoteRecords, UtteranceListErrorsNameTheItem) {
  // The first item is complete and the second lacks both speaker and enText. The error names
  // speaker, the earlier of the two in declared order, and gives the item's zero-based index. The
  // message is compared whole, so the position must come last.
  auto read = read_utterances(
      Json::parse(R"([{"id":1,"time":"t","speaker":"s","enText":"x"},{"id":2,"time":"t"}])"));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "missing field `speaker` in struct InputUtterance at `[1]`");
}

struct NoteCase {
  const char* name;
  // Raw text rather than a parsed value, so rows may also hold input that is not a single JSON
  // document.
  const char* text;
  bool ok;
  const char* expect;  // the note written back, or a fragment of the error
};

class NoteTextReading : public ::testing::TestWithParam<NoteCase> {};

TEST_P(NoteTextReading, FollowsTheReadingRules) {
  const auto& c = GetParam();
  expect_reading(read_note_text(c.text), c.ok, c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoteTextReading,
    ::testing::Values(
        NoteCase{"without_quote", R"({"tldr":"a","outline":[],"onepager":"b"})", true,
                 R"({"tldr":"a","outline":[],"onepager":"b","quote":null})"},
        NoteCase{"null_quote_and_trailing_space",
                 "{\"quote\":null,\"onepager\":\"b\",\"outline\":[],\"tldr\":\"a\"}\n  \t", true,
                 R"({"tldr":"a","outline":[],"onepager":"b","quote":null})"},
        NoteCase{
            "empty_and_three_ids",
            R"({"tldr":"a","outline":[{"topic_title":"x","bullets":[],"ref_utterance_ids":[]},)"
            R"({"topic_title":"y","bullets":["p"],"ref_utterance_ids":[1,2,3]}],"onepager":"b"})",
            true,
            R"({"tldr":"a","outline":[{"topic_title":"x","bullets":[],"ref_utterance_ids":[]},)"
            R"({"topic_title":"y","bullets":["p"],"ref_utterance_ids":[1,2,3]}],"onepager":"b",)"
            R"("quote":null})"},
        NoteCase{"null_tldr", R"({"tldr":null,"outline":[],"onepager":"b"})", false,
                 "invalid type: null, expected a string at `tldr`"},
        NoteCase{"missing_outline", R"({"tldr":"a","onepager":"b"})", false,
                 "missing field `outline` in struct FinalizeResult"},
        NoteCase{
            "chunk_missing_title",
            R"({"tldr":"a","outline":[{"bullets":[],"ref_utterance_ids":[0,0]}],"onepager":"b"})",
            false, "missing field `topic_title` in struct OutlineChunk at `outline[0]`"},
        NoteCase{"outline_as_object", R"({"tldr":"a","outline":{},"onepager":"b"})", false,
                 "invalid type: a map, expected a sequence at `outline`"},
        NoteCase{"not_an_object", R"(["tldr"])", false,
                 "invalid type: a sequence, expected struct FinalizeResult"},
        NoteCase{"second_value", R"({"tldr":"a","outline":[],"onepager":"b"} {})", false,
                 "expected end of input"},
        NoteCase{"trailing_text", R"({"tldr":"a","outline":[],"onepager":"b"} ok)", false,
                 "line 1, column"},
        NoteCase{"duplicate_key",
                 "{\"tldr\":\"a\",\n\"outline\":[],\"onepager\":\"b\",\n  \"tldr\":\"c\"}", false,
                 "duplicate field `tldr` at line 3, column 8"},
        NoteCase{"duplicate_key_in_chunk",
                 R"({"tldr":"a","outline":[{"topic_title":"x","bullets":[],"bullets":[],)"
                 R"("ref_utterance_ids":[]}],"onepager":"b"})",
                 false, "duplicate field `bullets`"},
        NoteCase{
            "same_key_in_sibling_objects_is_fine",
            R"({"tldr":"a","outline":[{"topic_title":"x","bullets":[],"ref_utterance_ids":[]},)"
            R"({"topic_title":"x","bullets":[],"ref_utterance_ids":[]}],"onepager":"b",)"
            R"("extra":{"tldr":1}})",
            true,
            R"({"tldr":"a","outline":[{"topic_title":"x","bullets":[],"ref_utterance_ids":[]},)"
            R"({"topic_title":"x","bullets":[],"ref_utterance_ids":[]}],"onepager":"b",)"
            R"("quote":null})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murlowen::summary::finalize
