#pragma once
// The two JSON orders of the system: `Json` (keys sorted) for objects the back end builds as
// generic maps, `OrderedJson` (declared order) for records and event payloads. Both write
// non-finite floats as null.
#include <cmath>
#include <nlohmann/json.hpp>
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

}  // namespace murlowen::util
