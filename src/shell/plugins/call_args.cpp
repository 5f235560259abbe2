/*
 * Looks up a named member of a call's arguments and converts it to text or an integer, or returns
 * an Error that names the argument. The readers share one lookup, so a missing member, a JSON null
 * and arguments that are not an object all count as absent.
 */
#include "shell/plugins/call_args.hpp"

#include <fmt/format.h>

#include <limits>

namespace murlowen::shell::plugins {
namespace {

// The result points into `args`, so it is valid only while that value lives unchanged.
const util::Json* find(const util::Json& args, const char* name) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(name);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

util::Result<std::string> text_arg(const util::Json& args, const char* name) {
  const util::Json* value = find(args, name);
  if (value == nullptr) return util::Error(fmt::format("missing required argument `{}`", name));
  if (!value->is_string()) return util::Error(fmt::format("argument `{}` must be a string", name));
  return value->get<std::string>();
}

util::Result<std::optional<std::string>> optional_text_arg(const util::Json& args,
                                                           const char* name) {
  const util::Json* value = find(args, name);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return util::Error(fmt::format("argument `{}` must be a string", name));
  return std::optional<std::string>(value->get<std::string>());
}

util::Result<std::int64_t> integer_arg(const util::Json& args, const char* name) {
  const util::Json* value = find(args, name);
  if (value == nullptr) return util::Error(fmt::format("missing required argument `{}`", name));
  // A number written as 2.0 is held as floating point and refused, although its value is whole.
  if (value->is_number_integer()) {
    // 9223372036854775808 is one above the int64 maximum; without this test the conversion below
    // would turn it negative.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return util::Error(fmt::format("argument `{}` is out of range", name));
    }
    return value->get<std::int64_t>();
  }
  return util::Error(fmt::format("argument `{}` must be a whole number", name));
}

}  // namespace murlowen::shell::plugins
