#pragma once
// The two JSON orders of the system: `Json` (keys sorted) for objects the back end builds as
// generic maps, `OrderedJson` (declared order) for records and event payloads. Both write
// non-finite floats as null. Texts from outside services are read with parse_strict.
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace murlowen::util {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text; malformed UTF-8 inside strings is replaced instead of throwing.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

// Parses a JSON text; a clear error instead of an exception.
Result<Json> parse_json(std::string_view text);
Result<OrderedJson> parse_ordered_json(std::string_view text);

// A finite double as itself, anything else as null.
inline Json finite_or_null(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// A short description of a value's kind for error texts ("null", "string \"x\"", "a map"); a
// string is cut to its first `max_chars` characters.
std::string describe_kind(const Json& value,
                          std::size_t max_chars = std::numeric_limits<std::size_t>::max());

// One step from a container to a value inside it: a key of an object, or a place in an array.
struct JsonStep {
  bool in_array = false;
  std::string key;  // empty in an array
};
// The steps from the outermost value to an object; empty for the outermost value itself.
using JsonPath = std::span<const JsonStep>;

// How parse_strict reads a text from outside.
struct StrictJson {
  // The objects that must not give a key twice (the usual readers keep the last one silently,
  // which would let an answer smuggle a second value past whoever read the first); every object
  // unless set.
  std::function<bool(JsonPath)> unique_keys = {};
  // A value inside more than this many containers is refused as soon as it is seen instead of
  // being built; 0: no limit.
  int max_depth = 0;
  // The error texts: readable ones say where a key repeats (line and column) and drop the
  // reader's internal tag; raw ones are the reader's own message and the repeated key alone.
  enum class Errors { Readable, Raw };
  Errors errors = Errors::Readable;
};

// Exactly one value with only white space after it, read by `rules`: the value, or a message
// saying what was wrong and where.
Result<Json> parse_strict(std::string_view text, const StrictJson& rules = {});

}  // namespace murlowen::util
