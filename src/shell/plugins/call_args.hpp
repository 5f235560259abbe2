#pragma once
// Reading a plug-in call's arguments with clear errors instead of JSON exceptions.
#include <cstdint>
#include <optional>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen::shell::plugins {

// A text argument that must be present.
util::Result<std::string> text_arg(const util::Json& args, const char* name);
// A text argument that may be absent or null.
util::Result<std::optional<std::string>> optional_text_arg(const util::Json& args,
                                                           const char* name);
// A whole-number argument that must be present.
util::Result<std::int64_t> integer_arg(const util::Json& args, const char* name);

}  // namespace murlowen::shell::plugins

namespace murlowen::shell::plugins {

// One error text "<what>: <cause>": the page sees only a call's outermost text, so the cause
// goes into it.
inline util::Error explained(const std::string& what, const util::Error& cause) {
  return util::Error(what + ": " + cause.message());
}

}  // namespace murlowen::shell::plugins
