/*
 * Checks the text sent to the language model and the reading of what comes back. Table rows feed
 * utterances to build_transcript_indexed and raw answers to parse_response. A good parse is judged
 * by writing the note back as compact JSON, a failed one by the prefix, a fragment and the body
 * excerpt of its message. The prompt tests compare the user prompt whole and cut the system prompt
 * at blank lines, so that each section's wording and order can be checked apart. The tests share
 * only constant text and helpers without state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "summary/prompt.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace murlowen::summary::finalize {
namespace {

struct TranscriptCase {
  const char* name;
  // Rows fill each utterance by position: id, time, speaker, English text, optional Korean text.
  std::vector<InputUtterance> utterances;
  // The whole output, with the newline that closes each line; empty when no utterance yields a
  // line.
  const char* expected;
};

class IndexedTranscript : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(IndexedTranscript, BuildsOneLinePerSpokenUtterance) {
  EXPECT_EQ(build_transcript_indexed(GetParam().utterances), GetParam().expected);
}

// English text decides whether an utterance appears: when it is blank, its Korean text is dropped
// too. U+3000 and U+00A0 count as blank, so both texts are trimmed by Unicode rules, not just
// ASCII ones. Time and speaker are copied untrimmed, which is why " 10:00:02" leaves two spaces
// after the bar. Ids are not renumbered: with id 3 dropped, the lines still read -2 and 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexedTranscript,
    ::testing::Values(
        TranscriptCase{"empty", {}, ""},
        TranscriptCase{"blank_english_drops_korean",
                       {{1, "10:00:00", "user", " \u3000\t", std::string("안녕하세요")}},
                       ""},
        TranscriptCase{"blank_korean_gives_one_line",
                       {{7, "10:00:01", "user", "  Hello there\u00a0", std::string(" \n ")}},
                       "[id=7 | 10:00:01 | user] Hello there\n"},
        TranscriptCase{"korean_line_and_untrimmed_labels",
                       {{-2, " 10:00:02", "system ", "Hi", std::string("  안녕 ")},
                        {3, "10:00:05", "user", "", std::nullopt},
                        {4, "10:00:09", "user", "Bye", std::nullopt}},
                       "[id=-2 |  10:00:02 | system ] Hi\n    └ 안녕\n"
                       "[id=4 | 10:00:09 | user] Bye\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Prompts, UserPromptWrapsTheTranscript) {
  // The transcript brings its own closing newline and the template adds two more, so two empty
  // lines stand before "JSON:".
  const std::string prompt = build_user_prompt("[id=1 | t | user] x\n");
  const std::string head =
      "다음은 방금 종료된 녹취의 전체 transcript 입니다 (utterance id 포함). source 가 "
      "회의/강의/영상/podcast 어느 것이든 가능 — 내용에서 추론하되 포맷 이름을 직접 부르지 말 것. "
      "JSON schema 그대로 Murlowen voice 로 정리.\n\nTranscript:\n";
  // Counts bytes, not characters: a Hangul syllable takes three bytes in UTF-8. A change to the
  // literal above shows up here, apart from any change in the prompt itself.
  EXPECT_EQ(head.size(), 287u);
  EXPECT_EQ(prompt, head + "[id=1 | t | user] x\n\n\nJSON:");
}

TEST(Prompts, SystemPromptStatesTheContractInOrder) {
  const std::string prompt(system_prompt());
  EXPECT_FALSE(prompt.ends_with("\n"));
  EXPECT_TRUE(util::is_valid_utf8(prompt));

  // Sections separated by single blank lines, in their order.
  std::vector<std::string> sections;
  // Cuts at each "\n\n". For the last section end is npos, and end - start is still larger than
  // what remains, so substr takes the rest. An extra pair of newlines would give an empty section
  // and break the count below.
  for (std::size_t start = 0;;) {
    const auto end = prompt.find("\n\n", start);
    sections.push_back(prompt.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  // Fatal, because the checks below index sections[0] to sections[4].
  ASSERT_EQ(sections.size(), 5u);
  EXPECT_TRUE(sections[0].starts_with("You are Murlowen, a literary writer"));
  EXPECT_TRUE(sections[0].ends_with(
      "The source may be a meeting, a lecture, a video, a podcast, or any spoken material — NEVER "
      "assume it's a meeting. Infer the format from the content itself; narrate the substance "
      "directly without naming the format."));
  // Compared whole because these key names must be the ones the answer is read by; a renamed key
  // would make answers that follow the prompt fail to parse.
  EXPECT_EQ(sections[1],
            "Output ONLY valid JSON matching this exact schema:\n{\n  \"tldr\": string,\n"
            "  \"outline\": [{\"topic_title\": string, \"bullets\": [string], "
            "\"ref_utterance_ids\": [int, int]}],\n  \"onepager\": string,\n"
            "  \"quote\": string | null\n}");
  EXPECT_TRUE(sections[2].starts_with("Voice & style:\n- "));
  EXPECT_TRUE(sections[3].starts_with("Field rules:\n- tldr: "));
  // Apart from spacing, this is the JSON that empty_note() is written as.
  EXPECT_EQ(sections[4],
            "If the transcript is too short / sparse to produce a meaningful note, return:\n"
            R"({"tldr": "", "outline": [], "onepager": "", "quote": null})");

  // Counts lines that start with the prefix, except a section's first line, which has no newline
  // before it. "Voice:\n- a\n- b" gives 2 for "- ". Stepping at by one moves past the newline just
  // found; without it the search would find the same place forever.
  const auto count_lines = [](const std::string& s, const std::string& prefix) {
    int n = 0;
    for (std::size_t at = 0; (at = s.find("\n" + prefix, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(count_lines(sections[2], "- "), 3);
  // The two prefixes cannot match the same line, since each must follow the newline directly.
  // Top-level rules and the indented ones under outline therefore add up without overlap.
  EXPECT_EQ(count_lines(sections[3], "- ") + count_lines(sections[3], "  - "), 7);

  // Rules that the note's viewer relies on, each in its section and in order.
  const auto in_order = [](const std::string& s, const std::vector<std::string>& pieces) {
    std::size_t at = 0;
    for (const auto& piece : pieces) {
      at = s.find(piece, at);
      if (at == std::string::npos) return testing::AssertionFailure() << "missing: " << piece;
    }
    return testing::AssertionSuccess();
  };
  EXPECT_TRUE(in_order(sections[2],
                       {"-했음", "-였다", "-이다", "**Never**", "사무관", "-했습니다", "-입니다",
                        "개요, 회의 요약, 회의 진행, 참석자, 결론, 미팅 시작, 미팅 "
                        "종료, 영상 요약, 강의 요약, podcast 요약, 본 영상, 본 회의, "
                        "Overview, Summary, Introduction, Participants, Conclusion.",
                        "Murlowen does not enumerate tasks."}));
  EXPECT_TRUE(in_order(
      sections[3],
      {"'이번 회의는', '이 영상은', '본 강의는', '이 podcast 는'", "'이번 미팅에서는'",
       "'이번', '본'", "'이 자료는'", "'X와 Y의 차이를 논의하며 Z에 도달했다.'",
       "'신경망 학습이 verifiable 영역에 편향된 이유를 설명한다.'",
       "- outline: 3-7 chronological topic chunks. Each chunk has:", "  - topic_title: ",
       "  - bullets: 2-5 declarative facts about that topic.",
       "  - ref_utterance_ids: "
       "[first_utterance_id, "
       "last_utterance_id]",
       "[0, 0]", "the renderer disables the jump gracefully", "- onepager: Markdown", "## H2",
       "- quote: a single most-striking utterance from the transcript, verbatim, in the original "
       "language (English audio → English quote)",
       "80 characters", "null"}));
}

// Already compact and with its keys in written order, so reading and writing it back gives the
// same bytes. The \n inside the raw string is a JSON escape, not a line break.
const char* const kNote =
    R"({"tldr":"요약했다.","outline":[{"topic_title":"주제","bullets":["a","b"],"ref_utterance_ids":[1,4]}],"onepager":"개요 문단.\n\n## 세부","quote":"We ship Friday."})";

struct ParseCase {
  const char* name;
  std::string answer;
  // Selects how expect is used; excerpt is looked at only when this is false.
  bool ok;
  std::string expect;   // the note written back, or a fragment of the reader's message
  std::string excerpt;  // for failures: what follows " | body="
};

class ResponseParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ResponseParsing, GivesTheNoteOrTheParseError) {
  const auto& c = GetParam();
  auto parsed = parse_response(c.answer);
  if (c.ok) {
    // The streamed part is evaluated only if the assertion fails, so error() is asked for only
    // when there is one. The opposite check below relies on the same for *parsed.
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(util::dump_compact(to_json(*parsed)), c.expect);
    return;
  }
  ASSERT_FALSE(parsed.ok()) << util::dump_compact(to_json(*parsed));
  const std::string& message = parsed.error().message();
  EXPECT_TRUE(message.starts_with("finalize JSON parse: ")) << message;
  // The fragment may stand anywhere, while the prefix and the excerpt are tied to the two ends. An
  // empty excerpt therefore requires the message to stop right after "body=".
  EXPECT_NE(message.find(c.expect), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with(" | body=" + c.excerpt)) << message;
}

std::string note_written() {
  return R"({"tldr":"요약했다.","outline":[{"topic_title":"주제","bullets":["a","b"],"ref_utterance_ids":[1,4]}],"onepager":"개요 문단.\n\n## 세부","quote":"We ship Friday."})";
}

// Gives n equal chunks with commas only between them, and an empty string for 0. With 1 and 9
// chunks the cases show that the reader does not enforce the 3-7 topics the prompt asks for.
std::string topics(int n) {
  std::string outline;
  for (int i = 0; i < n; ++i) {
    if (i > 0) outline += ",";
    outline += R"({"topic_title":"t","bullets":["b"],"ref_utterance_ids":[0,0]})";
  }
  return outline;
}

// The length is in characters, three bytes each. The excerpt case puts in 250 (750 bytes) and
// expects 200 whole syllables back, so the cut is by character and splits none. A 200-character
// quote is kept, though the prompt names 80.
std::string long_korean(std::size_t chars) {
  std::string s;
  for (std::size_t i = 0; i < chars; ++i) s += "가";
  return s;
}

// Outer whitespace and fences go before parsing, and the excerpt shows what was left. Only a
// lower-case json tag is removed with its fence: "JSON" and "javascript" stay in the body and
// cause a syntax error. Closing backticks are removed only at the very end, even six in a row;
// with "Done." after them they remain. Nothing is searched for inside surrounding prose, so text
// before or after the note fails. A lone "```json" leaves nothing and reads as end of input.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseParsing,
    ::testing::Values(
        ParseCase{"plain", kNote, true, note_written(), ""},
        ParseCase{"json_fence", std::string("```json\n") + kNote + "\n```", true, note_written(),
                  ""},
        ParseCase{"bare_fence_and_unicode_spaces",
                  std::string("\u3000 ```\n") + kNote + "\n``````\u00a0\n", true, note_written(),
                  ""},
        ParseCase{"capital_json_tag", std::string("```JSON\n") + kNote + "\n```", false,
                  "syntax error", std::string("JSON\n") + kNote},
        ParseCase{"other_tag", std::string("```javascript\n") + kNote + "```", false,
                  "syntax error", std::string("javascript\n") + kNote},
        ParseCase{"text_before", std::string("Here is the note:\n") + kNote, false, "syntax error",
                  std::string("Here is the note:\n") + kNote},
        ParseCase{"text_after", std::string(kNote) + "\nHope this helps!", false,
                  "expected end of input", std::string(kNote) + "\nHope this helps!"},
        ParseCase{"text_after_closing_fence", std::string("```json\n") + kNote + "\n```\nDone.",
                  false, "expected end of input", std::string(kNote) + "\n```\nDone."},
        ParseCase{"missing_tldr", R"({"outline":[],"onepager":"x","quote":null})", false,
                  "missing field `tldr` in struct FinalizeResult",
                  R"({"outline":[],"onepager":"x","quote":null})"},
        ParseCase{
            "bullets_as_text",
            R"({"tldr":"a","outline":[{"topic_title":"t","bullets":"b","ref_utterance_ids":[1,2]}],"onepager":"x"})",
            false, "invalid type: string \"b\", expected a sequence at `outline[0].bullets`",
            R"({"tldr":"a","outline":[{"topic_title":"t","bullets":"b","ref_utterance_ids":[1,2]}],"onepager":"x"})"},
        ParseCase{
            "ids_as_strings",
            R"({"tldr":"a","outline":[{"topic_title":"t","bullets":[],"ref_utterance_ids":["1","2"]}],"onepager":"x"})",
            false, "expected i64 at `outline[0].ref_utterance_ids[0]`",
            R"({"tldr":"a","outline":[{"topic_title":"t","bullets":[],"ref_utterance_ids":["1","2"]}],"onepager":"x"})"},
        ParseCase{
            "one_topic_is_kept",
            R"({"tldr":"a","outline":[)" + topics(1) + R"(],"onepager":"x","quote":null})", true,
            R"({"tldr":"a","outline":[)" + topics(1) + R"(],"onepager":"x","quote":null})", ""},
        ParseCase{"nine_topics_are_kept",
                  R"({"tldr":"a","outline":[)" + topics(9) + R"(],"onepager":"x"})", true,
                  R"({"tldr":"a","outline":[)" + topics(9) + R"(],"onepager":"x","quote":null})",
                  ""},
        ParseCase{
            "long_unquoted_quote_is_kept",
            R"({"tldr":"a","outline":[],"onepager":"x","quote":")" + long_korean(200) + R"("})",
            true,
            R"({"tldr":"a","outline":[],"onepager":"x","quote":")" + long_korean(200) + R"("})",
            ""},
        ParseCase{"empty", "", false, "unexpected end of input", ""},
        ParseCase{"blank", " \n\t ", false, "unexpected end of input", ""},
        ParseCase{"fence_tag_only", "```json", false, "unexpected end of input", ""},
        ParseCase{"excerpt_cut_by_characters", "```\n" + long_korean(250) + "\n```", false,
                  "syntax error", long_korean(200)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murlowen::summary::finalize
