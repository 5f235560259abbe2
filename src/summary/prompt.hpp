#pragma once
// What the back end tells the language model on the direct route, and how it reads the answer:
// the indexed transcript, the fixed system prompt with the note's output contract, the user
// prompt around the transcript, and the parsing of the model's reply into a note.
#include <span>
#include <string>
#include <string_view>

#include "summary/records.hpp"
#include "util/result.hpp"

namespace murlowen::summary::finalize {

// One line per utterance with text ("[id=7 | 10:00:01 | user] text"), plus an indented second
// line for a non-blank Korean rendering. Empty when no utterance has text.
std::string build_transcript_indexed(std::span<const InputUtterance> utterances);

// The system prompt: the persona and the note's output contract, sent unchanged.
std::string_view system_prompt();

// The user prompt: the fixed preamble, the indexed transcript and the closing "JSON:" cue.
std::string build_user_prompt(std::string_view transcript_indexed);

// The note in the model's reply, with a Markdown code fence around it removed; or the error
// text "finalize JSON parse: …" with an excerpt of what was read.
util::Result<FinalizeResult> parse_response(std::string_view content);

}  // namespace murlowen::summary::finalize
