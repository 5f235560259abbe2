/*
 * Holds the fixed list of commands and carries a request from its name to its answer. dispatch
 * looks the name up and has run_body called, either on the spot or inside a task given to the run
 * time. run_body checks the arguments against the command's spec before the body sees them, which
 * is why the Args accessors convert without testing types again. Refused arguments, exceptions
 * from a body and commands with no bound body reach the responder as error values. Table entries
 * point into the static spec list.
 */
#include "commands/command_table.hpp"

#include <fmt/format.h>

#include <exception>
#include <limits>
#include <stdexcept>

#include "app_handle.hpp"
#include "runtime.hpp"

namespace murlowen::commands {
namespace {

using util::Json;

const std::vector<CommandSpec>& specs() {
  using enum ArgType;
  // Built on first use and not changed afterwards, so the CommandSpec pointers held by table
  // entries and queued tasks stay valid.
  static const std::vector<CommandSpec> table = {
      {"start_capture",
       Mode::Async,
       {{"providerMode", OptionalText},
        {"micLanguage", OptionalText},
        {"sysLanguage", OptionalText}}},
      {"stop_capture", Mode::Async, {}},
      {"capture_status", Mode::Async, {}},
      {"storage_status", Mode::Main, {}},
      {"cleanup_old_audio", Mode::Main, {{"retentionDays", U64}}},
      {"list_audio_segments", Mode::Main, {{"dir", Text}}},
      {"open_storage_folder", Mode::Main, {}},
      {"recover_recordings", Mode::Async, {{"known", TextList}}},
      {"confirm_recovered", Mode::Main, {{"dirs", TextList}}},
      {"recording_permission_status", Mode::Main, {}},
      {"request_microphone_permission", Mode::Main, {}},
      {"request_screen_recording_permission", Mode::Main, {}},
      {"open_microphone_settings", Mode::Main, {}},
      {"open_screen_recording_settings", Mode::Main, {}},
      {"open_accessibility_settings", Mode::Main, {}},
      {"api_key_status", Mode::InOrder, {{"name", Text}}},
      {"save_api_key", Mode::InOrder, {{"name", Text}, {"value", Text}}},
      {"clear_api_key", Mode::InOrder, {{"name", Text}}},
      {"verify_api_key", Mode::Async, {{"name", Text}, {"value", Text}}},
      {"record_usage", Mode::Async, {{"durationSec", U64}}},
      {"submit_review", Mode::Async, {{"rating", OptionalU8}, {"body", Text}}},
      {"finalize_session",
       Mode::Async,
       {{"transcript", UtteranceList}, {"providerMode", OptionalText}}},
      {"dictation_status", Mode::Main, {}},
      {"set_dictation_language", Mode::Main, {{"lang", Text}}},
      {"accessibility_status", Mode::Main, {{"prompt", OptionalBool}}},
      {"inject_text", Mode::Main, {{"text", Text}}},
      {"log_frontend", Mode::Main, {{"msg", Text}}},
  };
  return table;
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", util::describe_kind(v), expected);
}

// Reads an unsigned integer no larger than `max`; `expected` names the type in errors.
util::Result<void> check_unsigned(const Json& v, std::uint64_t max, std::string_view expected) {
  // Values built in C++ may hold a non-negative integer in signed form; only the value counts.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    // Both forms are non-negative here, so the unsigned read keeps the value. With a max of 255,
    // 255 passes and 256 is refused; with the u64 maximum this test cannot fail.
    if (v.get<std::uint64_t>() > max) {
      return util::Error(
          fmt::format("invalid value: {}, expected {}", util::describe_kind(v), expected));
    }
    return {};
  }
  // Only negative integers get this far. The kind is right but the value is not, so -1 is an
  // "invalid value", while 1.5 or a string falls through to "invalid type".
  if (v.is_number_integer()) {
    return util::Error(
        fmt::format("invalid value: {}, expected {}", util::describe_kind(v), expected));
  }
  return util::Error(invalid_type(v, expected));
}

// Checks one declared argument, reading an absent key as null. An optional argument therefore
// passes whether it is absent or null. A required one that is absent gets its own message, and one
// sent as null fails its type check below.
util::Result<void> check_one(const ArgSpec& arg, const Json& args) {
  const auto it = args.find(arg.key);
  const bool present = it != args.end();
  const Json null_value;
  const Json& v = present ? *it : null_value;
  const bool optional = arg.type == ArgType::OptionalText || arg.type == ArgType::OptionalBool ||
                        arg.type == ArgType::OptionalU8;
  if (!present && !optional) return util::Error("missing required key");
  if (optional && v.is_null()) return {};
  switch (arg.type) {
    case ArgType::Text:
    case ArgType::OptionalText:
      if (!v.is_string()) return util::Error(invalid_type(v, "a string"));
      return {};
    case ArgType::U64:
      return check_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
    case ArgType::OptionalU8:
      // This limit is what lets optional_u8 narrow the number without losing bits.
      return check_unsigned(v, 255, "u8");
    case ArgType::OptionalBool:
      if (!v.is_boolean()) return util::Error(invalid_type(v, "a boolean"));
      return {};
    case ArgType::TextList:
      if (!v.is_array()) return util::Error(invalid_type(v, "a sequence of strings"));
      // An empty list passes; otherwise the first item that is not a string refuses the whole
      // list.
      for (const auto& item : v) {
        if (!item.is_string()) return util::Error(invalid_type(item, "a string"));
      }
      return {};
    case ArgType::UtteranceList:
      if (!v.is_array()) return util::Error(invalid_type(v, "a sequence of utterances"));
      // Only the outer shape is checked. A body that reads an utterance's fields has to handle
      // missing or mistyped ones itself.
      for (const auto& item : v) {
        if (!item.is_object()) return util::Error(invalid_type(item, "an utterance object"));
      }
      return {};
  }
  return {};
}

Outcome run_body(const Body& body, const CommandSpec& spec, const std::string& name,
                 const Json& raw_args, AppHandle& app) {
  // The check comes first because the accessors rely on it; a refused request never reaches the
  // body.
  if (auto checked = check_args(spec, raw_args); !checked) return std::move(checked).error();
  static const Json empty = Json::object();
  const Args args(raw_args.is_object() ? raw_args : empty);
  try {
    // An exception from the body ends here and becomes the command's answer, so it does not escape
    // into the caller of dispatch or a run-time thread.
    return body(Call{name, args, app});
  } catch (const std::exception& e) {
    return util::Error(fmt::format("command {} failed: {}", name, e.what()));
  } catch (...) {
    return util::Error(fmt::format("command {} failed", name));
  }
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::span<const CommandSpec> command_specs() {
  return specs();
}

util::Result<void> check_args(const CommandSpec& spec, const Json& args) {
  // A request without arguments arrives as null or an empty object; both mean "no keys".
  static const Json empty = Json::object();
  if (!args.is_null() && !args.is_object()) {
    return util::Error(fmt::format("invalid args for command `{}`: {}", spec.name,
                                   invalid_type(args, "an object")));
  }
  const Json& object = args.is_object() ? args : empty;
  // Walks the declared arguments and not the keys that were sent, so an extra, undeclared key
  // passes unnoticed.
  for (const auto& arg : spec.args) {
    if (auto r = check_one(arg, object); !r) {
      return util::Error(argument_error(spec.name, arg.key, r.error().message()));
    }
  }
  return {};
}

// A key that is absent reads as null, and converting null to a string throws; within a command
// body, run_body turns that into an error answer.
std::string Args::text(std::string_view key) const {
  return raw(key).get<std::string>();
}

std::optional<std::string> Args::optional_text(std::string_view key) const {
  const Json& v = raw(key);
  if (v.is_null()) return std::nullopt;
  return v.get<std::string>();
}

std::vector<std::string> Args::texts(std::string_view key) const {
  return raw(key).get<std::vector<std::string>>();
}

std::uint64_t Args::u64(std::string_view key) const {
  return raw(key).get<std::uint64_t>();
}

std::optional<bool> Args::optional_bool(std::string_view key) const {
  const Json& v = raw(key);
  if (v.is_null()) return std::nullopt;
  return v.get<bool>();
}

std::optional<std::uint8_t> Args::optional_u8(std::string_view key) const {
  const Json& v = raw(key);
  if (v.is_null()) return std::nullopt;
  return static_cast<std::uint8_t>(v.get<std::uint64_t>());
}

// The result refers into the request's own object, or to a shared static null when the key is
// absent, so it must not be kept after the request is gone.
const Json& Args::raw(std::string_view key) const {
  static const Json null_value;
  const auto it = object_.find(key);
  return it == object_.end() ? null_value : *it;
}

CommandTable::CommandTable() {
  for (const auto& spec : specs()) {
    // Each command starts with a body that answers an error, so dispatch has something to call
    // even before set_body. Arguments are still checked first: a bad request gets the argument
    // error and not this one.
    entries_.push_back({&spec, [](const Call& call) -> Outcome {
                          return util::Error(
                              fmt::format("{} is not available in this build", call.name));
                        }});
  }
}

void CommandTable::set_body(std::string_view name, Body body) {
  for (auto& entry : entries_) {
    if (name == entry.spec->name) {
      // Replaces whatever was there, so binding a name twice keeps the later body. Tasks already
      // queued hold their own copy of the earlier one.
      entry.body = std::move(body);
      return;
    }
  }
  throw std::logic_error(fmt::format("set_body: unknown command {}", name));
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  for (const auto& entry : entries_) {
    if (name == entry.spec->name) return &entry;
  }
  return nullptr;
}

bool CommandTable::dispatch(const std::string& name, const Json& args, Responder respond,
                            AppHandle& app) const {
  const Entry* entry = find(name);
  // respond is not called on this path; the caller has to answer an unknown name itself.
  if (entry == nullptr) return false;
  if (entry->spec->mode == Mode::Main) {
    respond(run_body(entry->body, *entry->spec, name, args, app));
    return true;
  }
  // The task owns copies of everything it reads: the request is gone once dispatch returns.
  auto task = [body = entry->body, spec = entry->spec, name, args, respond = std::move(respond),
               &app]() mutable { respond(run_body(body, *spec, name, args, app)); };
  // The task holds app by reference, so app must outlive the queued work. Argument errors are also
  // found inside the task, and so arrive through respond and not through the return value.
  if (entry->spec->mode == Mode::InOrder) {
    app.runtime().spawn_in_order(std::move(task));
  } else {
    app.runtime().spawn(std::move(task));
  }
  return true;
}

}  // namespace murlowen::commands
