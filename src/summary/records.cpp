/*
 * Converts utterances, outline chunks and notes between JSON and their structs. On the way in,
 * each record reader checks that it has an object and takes the fields through field or
 * read_optional_text, down to read_text and read_i64; the first failure stops the reading and goes
 * up unchanged. A path grows on the way down so that the error can name the place. On the way out,
 * the to_json overloads write the same key names. Keys the readers do not ask for are ignored.
 */
#include "summary/records.hpp"

#include <fmt/format.h>

#include <limits>

#include "util/json.hpp"

namespace murlowen::summary::finalize {
namespace {

using util::Json;
using util::OrderedJson;

// How much of a wrongly typed text an error quotes.
constexpr std::size_t kQuotedChars = 40;

// Where a reader is inside the value, for error texts: "outline[1].bullets[0]".
std::string join_path(const std::string& base, std::string_view field) {
  // At the top the base is empty and gives "tldr"; below it, "outline[1]" and "bullets" give
  // "outline[1].bullets". The list readers add the index themselves, without a dot.
  if (base.empty()) return std::string(field);
  return fmt::format("{}.{}", base, field);
}

std::string at(const std::string& path) {
  return path.empty() ? std::string() : fmt::format(" at `{}`", path);
}

util::Error invalid_type(const Json& value, std::string_view expected, const std::string& path) {
  return util::Error(fmt::format("invalid type: {}, expected {}{}",
                                 util::describe_kind(value, kQuotedChars), expected, at(path)));
}

// The object's value under `key`, or a "missing field" error naming the struct.
util::Result<const Json*> required(const Json& object, std::string_view key,
                                   std::string_view record, const std::string& path) {
  // A key holding null counts as present and is left for its reader to refuse. The pointer leads
  // into object and is good only while object lives unchanged.
  const auto it = object.find(key);
  if (it == object.end()) {
    // Gives the path of the enclosing record, not of the key: "missing field `bullets` in struct
    // OutlineChunk at `outline[1]`".
    return util::Error(fmt::format("missing field `{}` in {}{}", key, record, at(path)));
  }
  return &*it;
}

util::Result<std::string> read_text(const Json& value, const std::string& path) {
  if (!value.is_string()) return invalid_type(value, "a string", path);
  return value.get<std::string>();
}

util::Result<std::optional<std::string>> read_optional_text(const Json& object,
                                                            std::string_view key,
                                                            const std::string& path) {
  const auto it = object.find(key);
  // Absent and null both read as no text; "" stays a present, empty text, and other types are
  // errors.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  auto text = read_text(*it, join_path(path, key));
  if (!text) return std::move(text).error();
  return std::optional<std::string>(std::move(*text));
}

util::Result<std::int64_t> read_i64(const Json& value, const std::string& path) {
  // is_number_integer is true for unsigned numbers too, hence the second test. The parser stores 7
  // as unsigned and -7 as signed, so ordinary ids take the next branch. 7.0 is floating point and
  // gets the type error.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // 9223372036854775807 passes; 9223372036854775808 does not fit the signed type and is refused
    // instead of being cast.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(n);
    }
    return util::Error(fmt::format("invalid value: integer `{}`, expected i64{}", n, at(path)));
  }
  return invalid_type(value, "i64", path);
}

util::Result<std::vector<std::string>> read_text_list(const Json& value, const std::string& path) {
  if (!value.is_array()) return invalid_type(value, "a sequence", path);
  std::vector<std::string> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto text = read_text(value[i], fmt::format("{}[{}]", path, i));
    if (!text) return std::move(text).error();
    out.push_back(std::move(*text));
  }
  return out;
}

// Takes any number of ids, the empty list included; the pair the prompt asks for is not enforced
// here.
util::Result<std::vector<std::int64_t>> read_id_list(const Json& value, const std::string& path) {
  if (!value.is_array()) return invalid_type(value, "a sequence", path);
  std::vector<std::int64_t> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto id = read_i64(value[i], fmt::format("{}[{}]", path, i));
    if (!id) return std::move(id).error();
    out.push_back(*id);
  }
  return out;
}

// Reads a required field with `reader`, turning a missing key into the struct's error.
template <typename Reader>
auto field(const Json& object, std::string_view key, std::string_view record,
           const std::string& path, Reader reader) -> decltype(reader(object, path)) {
  // The missing-key error gets the parent's path, while the reader gets the path with the key
  // added, as its errors concern the value itself.
  auto value = required(object, key, record, path);
  if (!value) return std::move(value).error();
  return reader(**value, join_path(path, key));
}

// Fields are read in a fixed order, so with several wrong the error tells of topic_title before
// bullets and of bullets before ref_utterance_ids. A partly filled chunk is not handed out.
util::Result<OutlineChunk> read_chunk(const Json& value, const std::string& path) {
  constexpr std::string_view kRecord = "struct OutlineChunk";
  if (!value.is_object()) return invalid_type(value, kRecord, path);
  OutlineChunk chunk;
  auto title = field(value, "topic_title", kRecord, path, read_text);
  if (!title) return std::move(title).error();
  chunk.topic_title = std::move(*title);
  auto bullets = field(value, "bullets", kRecord, path, read_text_list);
  if (!bullets) return std::move(bullets).error();
  chunk.bullets = std::move(*bullets);
  auto ids = field(value, "ref_utterance_ids", kRecord, path, read_id_list);
  if (!ids) return std::move(ids).error();
  chunk.ref_utterance_ids = std::move(*ids);
  return chunk;
}

util::Result<std::vector<OutlineChunk>> read_outline(const Json& value, const std::string& path) {
  if (!value.is_array()) return invalid_type(value, "a sequence", path);
  std::vector<OutlineChunk> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto chunk = read_chunk(value[i], fmt::format("{}[{}]", path, i));
    if (!chunk) return std::move(chunk).error();
    out.push_back(std::move(*chunk));
  }
  return out;
}

// path is empty for a single utterance and "[3]" for the fourth in a list, so a wrongly typed text
// is reported at `enText` or at `[3].enText`.
util::Result<InputUtterance> read_utterance_at(const Json& value, const std::string& path) {
  constexpr std::string_view kRecord = "struct InputUtterance";
  if (!value.is_object()) return invalid_type(value, kRecord, path);
  InputUtterance u;
  auto id = field(value, "id", kRecord, path, read_i64);
  if (!id) return std::move(id).error();
  u.id = *id;
  auto time = field(value, "time", kRecord, path, read_text);
  if (!time) return std::move(time).error();
  u.time = std::move(*time);
  auto speaker = field(value, "speaker", kRecord, path, read_text);
  if (!speaker) return std::move(speaker).error();
  u.speaker = std::move(*speaker);
  auto en = field(value, "enText", kRecord, path, read_text);
  if (!en) return std::move(en).error();
  u.en_text = std::move(*en);
  auto ko = read_optional_text(value, "koText", path);
  if (!ko) return std::move(ko).error();
  u.ko_text = std::move(*ko);
  return u;
}

// Writes null instead of leaving the key out; read_optional_text turns it back into no text.
OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}  // namespace

FinalizeResult empty_note() {
  return FinalizeResult{};
}

// The keys must stay those read_utterance_at looks up: enText and koText in JSON, en_text and
// ko_text in the struct.
OrderedJson to_json(const InputUtterance& utterance) {
  OrderedJson out = OrderedJson::object();
  out["id"] = utterance.id;
  out["time"] = utterance.time;
  out["speaker"] = utterance.speaker;
  out["enText"] = utterance.en_text;
  out["koText"] = optional_text(utterance.ko_text);
  return out;
}

OrderedJson to_json(const OutlineChunk& chunk) {
  OrderedJson out = OrderedJson::object();
  out["topic_title"] = chunk.topic_title;
  out["bullets"] = chunk.bullets;
  out["ref_utterance_ids"] = chunk.ref_utterance_ids;
  return out;
}

OrderedJson to_json(const FinalizeResult& note) {
  OrderedJson outline = OrderedJson::array();
  // Picks the OutlineChunk overload. The array is made beforehand, so an empty outline is written
  // as [] and not as null.
  for (const auto& chunk : note.outline) outline.push_back(to_json(chunk));
  OrderedJson out = OrderedJson::object();
  out["tldr"] = note.tldr;
  out["outline"] = std::move(outline);
  out["onepager"] = note.onepager;
  out["quote"] = optional_text(note.quote);
  return out;
}

OrderedJson to_json(const HostedFinalizeRequest& request) {
  OrderedJson transcript = OrderedJson::array();
  for (const auto& u : request.transcript) transcript.push_back(to_json(u));
  // The list sits under one key even when there are no utterances, giving {"transcript":[]}.
  OrderedJson out = OrderedJson::object();
  out["transcript"] = std::move(transcript);
  return out;
}

util::Result<InputUtterance> read_utterance(const Json& value) {
  return read_utterance_at(value, "");
}

util::Result<std::vector<InputUtterance>> read_utterances(const Json& list) {
  if (!list.is_array()) return invalid_type(list, "a sequence", "");
  std::vector<InputUtterance> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto u = read_utterance_at(list[i], fmt::format("[{}]", i));
    if (!u) return std::move(u).error();
    out.push_back(std::move(*u));
  }
  return out;
}

// tldr, outline and onepager must be present, though they may be empty; a missing quote is the
// same as null.
util::Result<FinalizeResult> read_note(const Json& value) {
  constexpr std::string_view kRecord = "struct FinalizeResult";
  if (!value.is_object()) return invalid_type(value, kRecord, "");
  FinalizeResult note;
  auto tldr = field(value, "tldr", kRecord, "", read_text);
  if (!tldr) return std::move(tldr).error();
  note.tldr = std::move(*tldr);
  auto outline = field(value, "outline", kRecord, "", read_outline);
  if (!outline) return std::move(outline).error();
  note.outline = std::move(*outline);
  auto onepager = field(value, "onepager", kRecord, "", read_text);
  if (!onepager) return std::move(onepager).error();
  note.onepager = std::move(*onepager);
  auto quote = read_optional_text(value, "quote", "");
  if (!quote) return std::move(quote).error();
  note.quote = std::move(*quote);
  return note;
}

// A syntax error comes back as parse_strict worded it, while a wrong shape gets the errors of
// read_note with their paths. parse_response puts its prefix in front of both.
util::Result<FinalizeResult> read_note_text(std::string_view text) {
  auto parsed = util::parse_strict(text);
  if (!parsed) return std::move(parsed).error();
  return read_note(*parsed);
}

}  // namespace murlowen::summary::finalize
