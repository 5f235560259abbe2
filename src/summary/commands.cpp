#include "app_handle.hpp"
#include "commands/bind_all.hpp"
#include "config.hpp"
#include "summary/credentials.hpp"
#include "summary/finalize.hpp"
#include "summary/records.hpp"

namespace murlowen::summary {
namespace {

// Where the command finds its keys and the relay. Replaced by the application's resolver when
// the credentials subsystem is bound; until then the environment is the only source.
FinalizeCredentials credentials_for(const AppHandle& app) {
  return environment_credentials(app.settings());
}

}  // namespace

void bind_commands(commands::CommandTable& table) {
  table.set_body("finalize_session", [](const commands::Call& call) -> commands::Outcome {
    auto utterances = finalize::read_utterances(call.args.raw("transcript"));
    if (!utterances) {
      return util::Error(
          commands::argument_error(call.name, "transcript", utterances.error().message()));
    }
    const auto provider_mode = call.args.optional_text("providerMode");
    auto note = finalize::run_finalize(*utterances, provider_mode, credentials_for(call.app),
                                       call.app.settings().llm_chat_completions_url);
    if (!note) return std::move(note).error();
    return finalize::to_json(*note);
  });
}

}  // namespace murlowen::summary
