/*
 * Sends a transcript off in one POST and reads the reply as a note, along one of two routes that
 * run_finalize picks by provider mode. The direct route builds the prompts here and has to unwrap
 * the model's reply from its envelope; the hosted route posts the utterances and gets the note as
 * the body. Both return an empty note without a request when there is no text, and both put their
 * own prefix on errors, so a message shows which route and stage failed.
 */
#include "summary/finalize.hpp"

#include <fmt/format.h>

#include <variant>

#include "net/status_text.hpp"
#include "summary/prompt.hpp"
#include "summary/upstage.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/unicode_trim.hpp"

namespace murlowen::summary::finalize {

using util::trim_unicode;
namespace {

constexpr const char* kUpstageKey = "UPSTAGE_API_KEY";
constexpr const char* kRelayToken = "MURLOWEN_RELAY_TOKEN";

// Judges the same indexed transcript that the direct route sends, so both routes agree on what
// counts as empty.
bool has_no_text(std::span<const InputUtterance> utterances) {
  return trim_unicode(build_transcript_indexed(utterances)).empty();
}

// The answer's envelope is only read along one path: a repeated key keeps its last value.
const util::StrictJson kEnvelope{.unique_keys = [](util::JsonPath) { return false; }};

std::vector<std::string> json_headers(const std::string& secret) {
  return {"authorization: Bearer " + secret, "content-type: application/json"};
}

}  // namespace

util::Result<FinalizeResult> finalize_session(FinalizeClient& client, const std::string& api_key,
                                              std::span<const InputUtterance> utterances,
                                              const std::string& chat_completions_url) {
  const std::string transcript = build_transcript_indexed(utterances);
  if (trim_unicode(transcript).empty()) return empty_note();
  const std::string body =
      upstage::chat_request_body(system_prompt(), build_user_prompt(transcript));

  auto answer = client.post(chat_completions_url, json_headers(api_key), body);
  // The stage of a broken exchange only chooses the prefix; an error status is still a response
  // and falls to the range check below.
  if (auto* failure = std::get_if<HttpFailure>(&answer)) {
    const char* stage =
        failure->stage == HttpFailure::Stage::Send ? "finalize network: " : "finalize read body: ";
    return util::Error(stage + failure->description);
  }
  const auto& response = std::get<HttpResponse>(answer);
  if (response.status < 200 || response.status > 299) {
    return util::Error(fmt::format("finalize HTTP {}: {}", net::status_text(response.status),
                                   util::truncate_chars(response.body, 300)));
  }
  auto envelope = util::parse_strict(response.body, kEnvelope);
  if (!envelope) {
    return util::Error("finalize envelope JSON: " + envelope.error().message());
  }
  // The note is not the envelope itself but the text inside the first choice's message, so a
  // second parse follows with errors of its own.
  const auto content = upstage::message_content(*envelope);
  if (!content) return util::Error("finalize: choices[0].message.content missing");
  return parse_response(*content);
}

util::Result<FinalizeResult> finalize_session_hosted(FinalizeClient& client,
                                                     const std::string& relay_token,
                                                     const std::string& relay_base_url,
                                                     std::span<const InputUtterance> utterances) {
  if (has_no_text(utterances)) return empty_note();
  // kHostedPath starts with a slash, so those ending the base go first: "base//" gives
  // "base/v1/summary/finalize".
  std::string_view base = relay_base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string url = std::string(base) + kHostedPath;
  const HostedFinalizeRequest request{{utterances.begin(), utterances.end()}};
  const std::string body = util::dump_compact(to_json(request));

  auto answer = client.post(url, json_headers(relay_token), body);
  if (auto* failure = std::get_if<HttpFailure>(&answer)) {
    const char* stage = failure->stage == HttpFailure::Stage::Send ? "hosted finalize network: "
                                                                   : "hosted finalize read body: ";
    return util::Error(stage + failure->description);
  }
  const auto& response = std::get<HttpResponse>(answer);
  if (response.status < 200 || response.status > 299) {
    return util::Error(fmt::format("hosted finalize HTTP {}: {}", net::status_text(response.status),
                                   util::truncate_chars(response.body, 300)));
  }
  // A 2xx status alone does not make a note: a body that cannot be read as one becomes an error
  // quoting its first 200 characters.
  auto note = read_note_text(response.body);
  if (!note) {
    return util::Error(fmt::format("hosted finalize JSON parse: {} | body={}",
                                   note.error().message(),
                                   util::truncate_chars(response.body, 200)));
  }
  return note;
}

// Checks the client first, then the key or token, and the text only inside the route. An empty
// transcript therefore still fails when the chosen credential is missing.
util::Result<FinalizeResult> run_finalize(std::span<const InputUtterance> utterances,
                                          const std::optional<std::string>& provider_mode,
                                          const FinalizeCredentials& credentials,
                                          const std::string& chat_completions_url,
                                          FinalizeClientOptions client_options) {
  auto client = FinalizeClient::create(client_options);
  if (!client) return util::Error("http client: " + client.error().message());
  if (credentials.wants_own_keys(provider_mode)) {
    const auto key = credentials.resolve(kUpstageKey);
    // There is no fallback to the other route: own-key mode without a key ends here even if a
    // relay token is set.
    if (!key) return util::Error(fmt::format("{} not set", kUpstageKey));
    return finalize_session(*client, *key, utterances, chat_completions_url);
  }
  const auto token = credentials.resolve(kRelayToken);
  if (!token) return util::Error(fmt::format("{} not set", kRelayToken));
  return finalize_session_hosted(*client, *token, credentials.relay_base_url(), utterances);
}

}  // namespace murlowen::summary::finalize
