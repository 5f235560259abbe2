/*
 * Builds the two prompts for the model and reads its reply back into a note.
 * build_transcript_indexed turns utterances into lines marked with ids, and build_user_prompt sets
 * that text between fixed pieces; the system prompt tells the model to cite those ids and to
 * answer in one JSON shape. parse_response strips white space and a code fence from the reply,
 * then leaves the parsing to read_note_text. The key names in the prompt and in that reader must
 * agree.
 */
#include "summary/prompt.hpp"

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/unicode_trim.hpp"

namespace murlowen::summary::finalize {

using util::trim_unicode;
using util::trim_unicode_start;
namespace {

// The schema's keys are the ones read_note and read_chunk look up, so a renamed key needs changing
// in both places. Counts, lengths and forbidden titles are asked of the model only; those readers
// check types and presence. The reply asked for when the transcript is too short is an ordinary
// note to them, with empty texts and an empty outline. Adjacent pieces of the literal join
// directly, so each needs its own space or line break.
constexpr std::string_view kSystemPrompt =
    "You are Murlowen, a literary writer finalizing a recorded note from its transcript. "
    "The source may be a meeting, a lecture, a video, a podcast, or any spoken material — NEVER "
    "assume it's a meeting. Infer the format from the content itself; narrate the substance "
    "directly without naming the format.\n"
    "\n"
    "Output ONLY valid JSON matching this exact schema:\n"
    "{\n"
    "  \"tldr\": string,\n"
    "  \"outline\": [{\"topic_title\": string, \"bullets\": [string], \"ref_utterance_ids\": "
    "[int, int]}],\n"
    "  \"onepager\": string,\n"
    "  \"quote\": string | null\n"
    "}\n"
    "\n"
    "Voice & style:\n"
    "- Korean declarative style with the endings -했음 / -였다 / -이다. **Never** use the 사무관 "
    "voice: the endings -했습니다 and -입니다 are forbidden.\n"
    "- Avoid generic or format-naming headings. These topic titles are forbidden: 개요, 회의 요약, "
    "회의 진행, 참석자, 결론, 미팅 시작, 미팅 종료, 영상 요약, 강의 요약, podcast 요약, 본 영상, "
    "본 회의, Overview, Summary, Introduction, Participants, Conclusion.\n"
    "- No action-item, decision or participant sections anywhere. Murlowen does not enumerate "
    "tasks.\n"
    "\n"
    "Field rules:\n"
    "- tldr: 1-2 sentences narrating what the recording actually engaged with — the topic itself, "
    "not the format. Never start with a format-naming phrase such as '이번 회의는', '이 영상은', "
    "'본 강의는', '이 podcast 는' or '이번 미팅에서는'; avoid the cliché openers '이번', '본' and "
    "'이 자료는'. Open with the topic, a verb, or the speaker's claim. Example tones: 'X와 Y의 "
    "차이를 논의하며 Z에 도달했다.' / '신경망 학습이 verifiable 영역에 편향된 이유를 설명한다.'\n"
    "- outline: 3-7 chronological topic chunks. Each chunk has:\n"
    "  - topic_title: a short Korean phrase specific to the topic; the forbidden titles above "
    "apply, and the source format is never named.\n"
    "  - bullets: 2-5 declarative facts about that topic.\n"
    "  - ref_utterance_ids: [first_utterance_id, last_utterance_id] of the transcript span that "
    "backs the chunk, taken from the literal `id` field of the input transcript. If the chunk "
    "genuinely cannot be mapped to ids, use [0, 0] — the renderer disables the jump gracefully.\n"
    "- onepager: Markdown. Open with one overview paragraph without a heading, under the same "
    "no-format-naming rule; then 2-4 sections headed \"## H2\" style with specific titles (the "
    "forbidden titles apply), each with body paragraphs. Blank lines between paragraphs. The same "
    "-했음 / -였다 style throughout.\n"
    "- quote: a single most-striking utterance from the transcript, verbatim, in the original "
    "language (English audio → English quote). At most 80 characters. null when nothing stands "
    "out.\n"
    "\n"
    "If the transcript is too short / sparse to produce a meaningful note, return:\n"
    "{\"tldr\": \"\", \"outline\": [], \"onepager\": \"\", \"quote\": null}";

// Ends in a line break so that the first utterance starts its own line.
constexpr std::string_view kUserPromptHead =
    "다음은 방금 종료된 녹취의 전체 transcript 입니다 (utterance id 포함). source 가 "
    "회의/강의/영상/podcast 어느 것이든 가능 — 내용에서 추론하되 포맷 이름을 직접 부르지 말 것. "
    "JSON schema 그대로 Murlowen voice 로 정리.\n\nTranscript:\n";

constexpr std::string_view kUserPromptTail = "\n\nJSON:";

constexpr std::string_view kFence = "```";
constexpr std::string_view kJsonFence = "```json";

// The reply without a Markdown code fence around it; a reply that opens with no fence is kept.
std::string_view strip_fence(std::string_view text) {
  // The longer fence is tried first: "```json" also starts with the plain fence, and removing only
  // that would leave "json" before the object.
  if (text.size() >= kJsonFence.size() && text.starts_with(kJsonFence)) {
    text.remove_prefix(kJsonFence.size());
  } else if (text.size() >= kFence.size() && text.starts_with(kFence)) {
    text.remove_prefix(kFence.size());
  } else {
    return text;
  }
  // For "```json\n{}\n```" the steps leave "{}\n```", then "{}\n", then "{}". The closing fence is
  // found only at the very end, which is why parse_response trims first.
  text = trim_unicode_start(text);
  while (text.ends_with(kFence)) text.remove_suffix(kFence.size());
  return trim_unicode(text);
}

}  // namespace

std::string build_transcript_indexed(std::span<const InputUtterance> utterances) {
  std::string out;
  for (const auto& u : utterances) {
    const std::string_view en = trim_unicode(u.en_text);
    // Goes by the English text alone, so a Korean rendering beside a blank one is left out too.
    if (en.empty()) continue;
    // Prints the utterance's own id, not its position, since the model is told to copy ids into
    // ref_utterance_ids.
    out += fmt::format("[id={} | {} | {}] {}\n", u.id, u.time, u.speaker, en);
    if (u.ko_text) {
      const std::string_view ko = trim_unicode(*u.ko_text);
      if (!ko.empty()) out += fmt::format("    └ {}\n", ko);
    }
  }
  return out;
}

std::string_view system_prompt() {
  return kSystemPrompt;
}

std::string build_user_prompt(std::string_view transcript_indexed) {
  std::string out;
  out.reserve(kUserPromptHead.size() + transcript_indexed.size() + kUserPromptTail.size());
  out += kUserPromptHead;
  out += transcript_indexed;
  out += kUserPromptTail;
  return out;
}

util::Result<FinalizeResult> parse_response(std::string_view content) {
  const std::string_view text = strip_fence(trim_unicode(content));
  auto note = read_note_text(text);
  if (!note) {
    // Quotes the text after trimming and fence removal, so the excerpt shows what the reader was
    // given.
    return util::Error(fmt::format("finalize JSON parse: {} | body={}", note.error().message(),
                                   util::truncate_chars(text, 200)));
  }
  return note;
}

}  // namespace murlowen::summary::finalize
