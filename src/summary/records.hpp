#pragma once
// The note records exchanged with the front end, the language model and the relay: their fields,
// how they are written (compact JSON, declared key order) and how they are read (unknown keys
// skipped, required keys and kinds enforced, duplicate keys refused in answer texts).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen::summary::finalize {

struct InputUtterance {
  std::int64_t id = 0;
  std::string time;
  std::string speaker;
  std::string en_text;
  std::optional<std::string> ko_text;

  bool operator==(const InputUtterance&) const = default;
};

struct OutlineChunk {
  std::string topic_title;
  std::vector<std::string> bullets;
  std::vector<std::int64_t> ref_utterance_ids;

  bool operator==(const OutlineChunk&) const = default;
};

struct FinalizeResult {
  std::string tldr;
  std::vector<OutlineChunk> outline;
  std::string onepager;
  std::optional<std::string> quote;

  bool operator==(const FinalizeResult&) const = default;
};

// Only ever written: the hosted route's request body.
struct HostedFinalizeRequest {
  std::vector<InputUtterance> transcript;
};

// The note made of nothing: what a transcript without text gives.
FinalizeResult empty_note();

util::OrderedJson to_json(const InputUtterance& utterance);
util::OrderedJson to_json(const OutlineChunk& chunk);
util::OrderedJson to_json(const FinalizeResult& note);
util::OrderedJson to_json(const HostedFinalizeRequest& request);

// Readers of an already parsed value (a command argument). The error text says what was wrong
// and at which field.
util::Result<InputUtterance> read_utterance(const util::Json& value);
util::Result<std::vector<InputUtterance>> read_utterances(const util::Json& list);
util::Result<FinalizeResult> read_note(const util::Json& value);

// Reads a whole answer text as a note: exactly one JSON value, only white space after it, no key
// twice within one object.
util::Result<FinalizeResult> read_note_text(std::string_view text);

}  // namespace murlowen::summary::finalize
