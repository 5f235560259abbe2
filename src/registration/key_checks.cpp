#include "registration/key_checks.hpp"

#include <fmt/format.h>

#include "registration/addresses.hpp"
#include "registration/http_client.hpp"
#include "registration/key_names.hpp"
#include "registration/stt_key_check.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace murlowen::registration {
namespace {

// "HTTP 500 Internal Server Error: " and the first 200 characters of the answer.
util::Error status_failure(const HttpResponse& response) {
  const std::string body = response.body_complete ? response.body : std::string();
  return util::Error(fmt::format("HTTP {}: {}", http_status_text(response.status),
                                 util::truncate_chars(body, 200)));
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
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
  auto http = HttpClient::create(std::nullopt);
  if (!http) return util::Error(fmt::format("Request failed: {}", http.error().message()));
  HttpRequest request{"POST",
                      ctx.settings.llm_chat_completions_url,
                      {"authorization: Bearer " + key, "Content-Type: application/json"},
                      llm_check_body()};
  auto response = http->send(request, BodyMode::Read);
  if (!response) return util::Error(fmt::format("Request failed: {}", response.error().message()));
  if (is_success(response->status)) return {};
  if (response->status == 401) return util::Error("Upstage rejected the key (401)");
  return status_failure(*response);
}

util::Result<void> verify_relay_token(const AccountContext& ctx, const std::string& token) {
  const std::string url = relay_base_url(ctx.settings, ctx.credentials.env()) + "/v1/auth/check";
  auto http = HttpClient::create(ctx.http_timeout);
  if (!http) return util::Error(fmt::format("http client: {}", http.error().message()));
  if (!is_valid_header_value(token)) {
    return util::Error("Request failed: the token cannot be sent in a header");
  }
  HttpRequest request{"GET", url, {"authorization: Bearer " + token}, {}};
  auto response = http->send(request, BodyMode::Read);
  if (!response) return util::Error(fmt::format("Request failed: {}", response.error().message()));
  if (is_success(response->status)) return {};
  if (response->status == 401) return util::Error("Murlowen relay rejected the token (401)");
  return status_failure(*response);
}

util::Result<void> verify_api_key(const AccountContext& ctx, const std::string& name,
                                  const std::string& value) {
  if (value.empty()) return util::Error("Empty key");
  if (name == kSttKey) return verify_stt_key(ctx.settings.stt_realtime_url, value, ctx.stt_silence);
  if (name == kLlmKey) return verify_llm_key(ctx, value);
  if (name == kRelayTokenKey) return verify_relay_token(ctx, value);
  return util::Error(fmt::format("Unknown key: {}", name));
}

}  // namespace murlowen::registration
