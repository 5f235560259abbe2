/*
 * Wraps a chosen reply text in a fixed chat-completion envelope and installs it as the canned
 * answer, so the message content is the only part that varies.
 */
#include "fakes/fake_llm_server.hpp"

#include "util/json.hpp"

namespace murlowen::testing {

std::string completion_envelope(const std::string& content) {
  // The content is a JSON string value here, so a reply that is itself JSON arrives escaped and
  // needs a second parse.
  util::OrderedJson envelope = {
      {"id", "chatcmpl-7c1f0e2a"},
      {"object", "chat.completion"},
      {"created", 1765940000},
      {"model", "solar-pro3-251215"},
      {"choices",
       util::OrderedJson::array({{{"index", 0},
                                  {"message", {{"role", "assistant"}, {"content", content}}},
                                  {"logprobs", nullptr},
                                  {"finish_reason", "stop"}}})},
      {"usage", {{"prompt_tokens", 1532}, {"completion_tokens", 611}, {"total_tokens", 2143}}},
      {"system_fingerprint", nullptr},
  };
  return util::dump_compact(envelope);
}

void FakeLlmServer::reply_with_content(const std::string& content) {
  set_answer(CannedResponse{.body = completion_envelope(content)});
}

}  // namespace murlowen::testing
