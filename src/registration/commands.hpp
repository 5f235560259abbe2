#pragma once
// The credential and report commands: api_key_status, save_api_key, clear_api_key,
// verify_api_key, record_usage, submit_review.
#include <functional>

#include "commands/command_table.hpp"
#include "registration/account_context.hpp"

namespace murlowen::registration {

// Builds the context a command body works with, from the application.
using ContextFactory = std::function<AccountContext(AppHandle&)>;

// Binds the six bodies; `make_context` lets tests use another credential store.
void bind_commands(commands::CommandTable& table, ContextFactory make_context);

// {"present":…,"source":…} for one of the three user-facing names, else "Unknown key: …".
util::Result<util::OrderedJson> api_key_status(const Credentials& creds, const std::string& name);

}  // namespace murlowen::registration
