#include "registration/key_checks.hpp"

#include <fmt/format.h>

#include "net/status_text.hpp"
#include "registration/addresses.hpp"
#include "registration/key_names.hpp"
#include "registration/registration.hpp"
#include "registration/stt_key_check.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace murlowen::registration {
namespace {

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// "HTTP 500 Internal Server Error: " and the first 200 characters of the answer (none when it
// could not be read).
util::Error status_failure(const net::Exchange& exchange) {
  const std::string body = exchange.failure ? std::string() : exchange.body;
  return util::Error(fmt::format("HTTP {}: {}", net::status_text(exchange.head->status),
                                 util::truncate_chars(body, 200)));
}

// The verdict of a key sent as a bearer token: 2xx accepts; 401 refuses with `rejected`.
util::Result<void> judge(const net::Exchange& exchange, const char* rejected) {
  if (!exchange.head) {
    return util::Error(fmt::format("Request failed: {}", exchange.failure->long_description()));
  }
  if (is_success(exchange.head->status)) return {};
  if (exchange.head->status == 401) return util::Error(rejected);
  return status_failure(exchange);
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 32 && b != 127))) return false;
  }
  return true;
}

std::string llm_check_body() {
  util::Json body;  // sorted keys at every level
  body["max_tokens"] = 1;
  body["messages"] = util::Json::array({{{"content", "ping"}, {"role", "user"}}});
  body["model"] = "solar-pro3";
  body["stream"] = false;
  return util::dump_compact(body);
}

util::Result<void> verify_llm_key(const AccountContext& ctx, const std::string& key) {
  // A key with a line break would otherwise add headers of its own.
  if (!is_valid_header_value(key)) {
    return util::Error("Request failed: the key cannot be sent in a header");
  }
  // Bounded like the relay check: a service that never answers cannot hold the check.
  auto http = net::HttpClient::create(http_options(ctx.http_timeout));
  if (!http) return util::Error(fmt::format("Request failed: {}", http.error().message()));
  const net::Request request{"POST",
                             ctx.settings.llm_chat_completions_url,
                             {"authorization: Bearer " + key, "Content-Type: application/json"},
                             llm_check_body()};
  return judge(http->send(request), "Upstage rejected the key (401)");
}

util::Result<void> verify_relay_token(const AccountContext& ctx, const std::string& token) {
  const std::string url = relay_base_url(ctx.settings, ctx.credentials.env()) + "/v1/auth/check";
  auto http = client(ctx);
  if (!http) return std::move(http).error();
  if (!is_valid_header_value(token)) {
    return util::Error("Request failed: the token cannot be sent in a header");
  }
  const net::Request request{"GET", url, {"authorization: Bearer " + token}, {}};
  return judge(http->send(request), "Murlowen relay rejected the token (401)");
}

util::Result<void> verify_api_key(const AccountContext& ctx, const std::string& name,
                                  const std::string& value) {
  if (value.empty()) return util::Error("Empty key");
  if (name == kSttKey) {
    return verify_stt_key(ctx.settings.stt_realtime_url, value, ctx.stt_silence, ctx.http_timeout);
  }
  if (name == kLlmKey) return verify_llm_key(ctx, value);
  if (name == kRelayTokenKey) return verify_relay_token(ctx, value);
  return util::Error(fmt::format("Unknown key: {}", name));
}

}  // namespace murlowen::registration
