/*
 * Obtains the relay token from the site and keeps it in the secrets store, either in a background
 * task or when a lookup finds none. register_ hashes the machine identifier, posts it with the
 * application version and saves the token from the answer. An answer without a usable token still
 * counts as success there, which is why relay_token_or_register looks the token up a second time
 * after registering.
 */
#include "registration/registration.hpp"

#include <fmt/format.h>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "registration/addresses.hpp"
#include "registration/key_names.hpp"
#include "registration/key_resolution.hpp"
#include "registration/keyring_errors.hpp"
#include "registration/machine_id.hpp"
#include "registration/secrets.hpp"
#include "runtime.hpp"
#include "util/json.hpp"
#include "util/log.hpp"

namespace murlowen::registration {

net::ClientOptions http_options(std::optional<std::chrono::milliseconds> timeout) {
  return {.total_timeout = timeout, .max_redirects = 10, .accept_compressed = true};
}

util::Result<net::HttpClient> client(const AccountContext& ctx) {
  auto made = net::HttpClient::create(http_options(ctx.http_timeout));
  if (!made) return util::Error(fmt::format("http client: {}", made.error().message()));
  return made;
}

std::string registration_body(const std::string& machine_id_hash) {
  util::OrderedJson body;
  body["appVersion"] = config::kAppVersion;
  body["machineIdHash"] = machine_id_hash;
  return util::dump_compact(body);
}

util::Result<void> register_(const AccountContext& ctx) {
  auto hash = machine_id_hash(ctx.credentials);
  // The original error is passed on, not a new one, so keyring_unavailable can still find the
  // store's text in its chain.
  if (!hash) return std::move(hash).error();
  const std::string body = registration_body(*hash);
  auto http = client(ctx);
  if (!http) return std::move(http).error();

  const net::Request request{
      "POST",
      site_base_url(ctx.settings, ctx.credentials.env()) + "/api/early-access",
      {"Content-Type: application/json"},
      body};
  const auto exchange = http->send(request);
  // Without a head there is no answer at all. `failure` is dereferenced here, so a missing head
  // has to come with a failure.
  if (!exchange.head) {
    return util::Error(fmt::format("register request: {}", exchange.failure->long_description()));
  }
  // Any status goes on: only a usable token in the body matters.
  if (exchange.failure) return {};
  auto parsed = util::parse_json(exchange.body);
  // A body that is not a JSON object, or whose relayToken is missing, not text or empty, ends as
  // success before the save, so a token stored earlier stays as it was.
  if (!parsed || !parsed->is_object()) return {};
  const auto field = parsed->find("relayToken");
  if (field == parsed->end() || !field->is_string()) return {};
  // Refers into `parsed`, which therefore has to live until the save is done.
  const std::string& token = field->get_ref<const std::string&>();
  if (token.empty()) return {};

  if (auto saved = secrets::save(ctx.credentials, kRelayTokenKey, token); !saved) {
    return util::Error(fmt::format("store relay token: {}", saved.error().message()));
  }
  // Only shows that something is stored; the token itself is never written anywhere.
  auto back = secrets::load(ctx.credentials, kRelayTokenKey);
  // The read-back only picks a log line. The save has already succeeded, so none of the three
  // outcomes makes the registration fail.
  if (!back) {
    util::log_err(fmt::format("[registration] WARNING: relay token read-back failed: {}",
                              back.error().message()));
  } else if (!back->has_value()) {
    util::log_err("[registration] WARNING: relay token did not persist (read-back empty)");
  } else {
    util::log_out("[registration] per-install relay token stored & verified");
  }
  return {};
}

util::Result<std::string> relay_token_or_register(const AccountContext& ctx) {
  auto found = find_key(ctx.credentials, kRelayTokenKey, true);
  if (!found) return std::move(found).error();
  if (found->has_value()) return std::move((*found)->value);
  if (auto registered = register_(ctx); !registered) return std::move(registered).error();
  auto again = find_key(ctx.credentials, kRelayTokenKey, true);
  if (!again) return std::move(again).error();
  // The lookup itself worked and still found nothing, so the error names the site and not the
  // keyring.
  if (!again->has_value()) return util::Error("the site gave no relay token");
  return std::move((*again)->value);
}

void start_registration_task(AppHandle& app) {
  // The task gets its own copy of the settings but holds `app` by reference, so `app` has to
  // outlive the task.
  app.runtime().spawn([&app, settings = app.settings()] {
    const auto ctx = AccountContext::system(settings);
    const auto done = register_(ctx);
    if (!done) {
      util::log_err(fmt::format("[registration] register failed: {}", done.error().chain()));
      // Raised before the event is emitted, so a handler that reads the state on receiving the
      // event finds the flag set.
      if (keyring_unavailable(done.error())) app.state().registration_waits_for_keyring = true;
    }
    // The page reads the token's state again: a prompt answered late may have made it ready.
    util::OrderedJson payload;
    payload["ok"] = done.ok();
    // `!done` is tested first because a success has no error to inspect. Success gives true and
    // false, a keyring failure false and true, and a failure of the site false and false.
    payload["keyringUnavailable"] = !done && keyring_unavailable(done.error());
    app.emit(kRegistrationEvent, payload);
  });
}

}  // namespace murlowen::registration
