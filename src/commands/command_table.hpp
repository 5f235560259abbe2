#pragma once
// The single dispatcher through which the page calls the back end: the 25 command names, how each
// reads its arguments, and whether its body runs at once on the calling (main) thread, as a task
// on the async run time, or on the run time's ordered thread (the credential commands, which may
// wait on a keyring prompt and must apply in the order asked). Bodies are bound by their
// subsystems; a name whose body is not part of this build answers an error text saying so.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen {
class AppHandle;
}

namespace murlowen::commands {

// Main: answered at once on the calling (main) thread. Async: a task on the async run time.
// InOrder: a task on the run time's ordered thread, after every earlier InOrder command.
enum class Mode { Main, Async, InOrder };

enum class ArgType {
  Text,           // a JSON string; required
  OptionalText,   // a JSON string or null; may be absent
  U64,            // an integer 0..2^64-1; required
  OptionalBool,   // true, false or null; may be absent
  OptionalU8,     // an integer 0..255 or null; may be absent
  UtteranceList,  // a JSON array of utterance objects; required
  TextList,       // a JSON array of strings; required
};

struct ArgSpec {
  const char* key;
  ArgType type;
};

struct CommandSpec {
  const char* name;
  Mode mode;
  std::vector<ArgSpec> args;
};

// Arguments that passed the table's checks. Accessors assume the key's declared type.
class Args {
 public:
  explicit Args(const util::Json& object) : object_(object) {}
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::optional<bool> optional_bool(std::string_view key) const;
  std::optional<std::uint8_t> optional_u8(std::string_view key) const;
  // The raw JSON under `key` (null when absent), for structured arguments.
  const util::Json& raw(std::string_view key) const;

 private:
  const util::Json& object_;
};

struct Call {
  const std::string& name;
  const Args& args;
  AppHandle& app;
};

using Outcome = util::Result<util::OrderedJson>;
using Body = std::function<Outcome(const Call&)>;
using Responder = std::function<void(Outcome)>;

// The argument error text: names the command and the key and gives the reason.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// The 27 commands in the order of the table.
std::span<const CommandSpec> command_specs();

class CommandTable {
 public:
  CommandTable();

  // Binds the body of a known command; an unknown name is a programming error and throws.
  void set_body(std::string_view name, Body body);

  // Handles one request. Returns false, and does nothing else, when the name is not one of the
  // 25 (exact, case-sensitive). Main bodies answer before this returns; async bodies answer from
  // a run-time thread when they end.
  bool dispatch(const std::string& name, const util::Json& args, Responder respond,
                AppHandle& app) const;

 private:
  struct Entry {
    const CommandSpec* spec;
    Body body;
  };
  const Entry* find(std::string_view name) const;
  std::vector<Entry> entries_;
};

// Checks every declared argument in order; the first refusal is the error.
util::Result<void> check_args(const CommandSpec& spec, const util::Json& args);

}  // namespace murlowen::commands
