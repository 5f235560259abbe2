#pragma once
// Early-access registration: the installation asks the maker's site for its per-install relay
// token and keeps it in the secrets store. Runs in the background at every start and again on
// demand when a hosted capture finds no token.
#include <chrono>
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "registration/account_context.hpp"
#include "util/result.hpp"

namespace murlowen {
class AppHandle;
}

namespace murlowen::registration {

// How this module's requests go: up to 10 redirects followed, compressed answers accepted;
// `timeout` bounds each whole request (none: unbounded).
net::ClientOptions http_options(std::optional<std::chrono::milliseconds> timeout);

// The client for one request to the site: whole-request time-out, else "http client: …".
util::Result<net::HttpClient> client(const AccountContext& ctx);

// {"appVersion":…,"machineIdHash":…}, compact, in that order.
std::string registration_body(const std::string& machine_id_hash);

// Asks the site for a relay token and stores it. Blocks the calling thread; call it from a
// task on the async run time.
util::Result<void> register_(const AccountContext& ctx);

// The relay token from the keyring, the environment or a file; when there is none, registers
// once and reads it again. A failure says whether the keyring stood in the way
// (keyring_unavailable) or the site did.
util::Result<std::string> relay_token_or_register(const AccountContext& ctx);

// The event the start-up registration ends with: {"ok":…,"keyringUnavailable":…}.
inline constexpr const char* kRegistrationEvent = "registration_finished";

// Runs register_ on the application's async run time, logs a failure and emits
// kRegistrationEvent; never blocks. A keyring prompt is waited for as long as it is up.
void start_registration_task(AppHandle& app);

}  // namespace murlowen::registration
