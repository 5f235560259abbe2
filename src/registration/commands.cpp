/*
 * Connects named commands to the credential store, the key checks and the reports. bind_commands
 * fills the table with one closure per command; a closure builds its context through make_context
 * when it runs, reads its arguments from the call, and answers with JSON or an error message. The
 * status, save and clear commands refuse names outside the user-facing ones before the store is
 * touched.
 */
#include "registration/commands.hpp"

#include <fmt/format.h>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "commands/bind_all.hpp"
#include "registration/key_checks.hpp"
#include "registration/key_names.hpp"
#include "registration/key_resolution.hpp"
#include "registration/registration.hpp"
#include "registration/reports.hpp"
#include "registration/secrets.hpp"

namespace murlowen::registration {
namespace {

using commands::Call;
using commands::Outcome;

util::Error unknown_key(const std::string& name) {
  return util::Error(fmt::format("Unknown key: {}", name));
}

// Success becomes JSON null because these commands have no value to return; of a failure just the
// message is carried over.
Outcome null_or_error(util::Result<void> result) {
  if (!result) return util::Error(result.error().message());
  return util::OrderedJson(nullptr);
}

const char* source_name(KeySource source) {
  switch (source) {
    case KeySource::Keychain:
      return "keychain";
    case KeySource::Env:
      return "env";
    case KeySource::File:
      return "file";
  }
  // Reached only if the value lies outside the enum; it keeps a valid string coming back on every
  // path.
  return "keychain";
}

}  // namespace

util::Result<util::OrderedJson> api_key_status(const Credentials& creds, const std::string& name) {
  if (!is_user_key_name(name)) return unknown_key(name);
  util::OrderedJson status;
  // Hit logging is off, so asking for the status writes no store or environment line; a file hit
  // still logs.
  const auto found = find_key(creds, name, false);
  // find_key can answer with an error, with nothing, or with a key. The first two both give
  // present=false, and the "keyring" field added below tells them apart.
  const bool located = found && found->has_value();
  status["present"] = located;
  status["source"] = located ? util::OrderedJson(source_name((*found)->source)) : nullptr;
  // The page tells a locked or silent keyring from a key that is not there.
  if (!found) status["keyring"] = "unavailable";
  return status;
}

void bind_commands(commands::CommandTable& table, ContextFactory make_context) {
  table.set_body("api_key_status", [make_context](const Call& call) -> Outcome {
    const std::string name = call.args.text("name");
    auto status = api_key_status(make_context(call.app).credentials, name);
    // The keyring answers again (unlocked since): a start-up registration it stood in the way of
    // runs now, and its event has the page read the token again.
    if (status && name == kRelayTokenKey && !status->contains("keyring") &&
        !(*status)["present"].get<bool>() &&
        call.app.state().registration_waits_for_keyring.exchange(false)) {
      // The exchange comes last in the condition, so the waiting flag is used up only when the
      // other tests hold, and a later status call does not start the task a second time.
      start_registration_task(call.app);
    }
    return status;
  });
  table.set_body("save_api_key", [make_context](const Call& call) -> Outcome {
    const std::string name = call.args.text("name");
    if (!is_user_key_name(name)) return unknown_key(name);
    return null_or_error(
        secrets::save(make_context(call.app).credentials, name, call.args.text("value")));
  });
  table.set_body("clear_api_key", [make_context](const Call& call) -> Outcome {
    const std::string name = call.args.text("name");
    if (!is_user_key_name(name)) return unknown_key(name);
    return null_or_error(secrets::clear(make_context(call.app).credentials, name));
  });
  table.set_body("verify_api_key", [make_context](const Call& call) -> Outcome {
    // The name is not tested here: verify_api_key does that itself, after refusing an empty value,
    // so an unknown name with an empty value reports "Empty key".
    return null_or_error(
        verify_api_key(make_context(call.app), call.args.text("name"), call.args.text("value")));
  });
  table.set_body("record_usage", [make_context](const Call& call) -> Outcome {
    return null_or_error(record_usage(make_context(call.app), call.args.u64("durationSec")));
  });
  table.set_body("submit_review", [make_context](const Call& call) -> Outcome {
    return null_or_error(submit_review(make_context(call.app), call.args.optional_u8("rating"),
                                       call.args.text("body")));
  });
}

void bind_commands(commands::CommandTable& table) {
  // The settings are read when a command runs, not when the table is bound.
  bind_commands(table, [](AppHandle& app) { return AccountContext::system(app.settings()); });
}

}  // namespace murlowen::registration
