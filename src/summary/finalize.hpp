#pragma once
// Turning a finished transcript into a note: directly through the language-model service with
// the user's key, or through the maker's relay with the relay token. Each call is independent:
// one client, one request, no retry, nothing kept.
#include <optional>
#include <span>
#include <string>

#include "summary/credentials.hpp"
#include "summary/finalize_client.hpp"
#include "summary/records.hpp"
#include "util/result.hpp"

namespace murlowen::summary::finalize {

inline constexpr const char* kHostedPath = "/v1/summary/finalize";

// Direct route: the prompts to `chat_completions_url` with `api_key`, the model's reply parsed.
util::Result<FinalizeResult> finalize_session(FinalizeClient& client, const std::string& api_key,
                                              std::span<const InputUtterance> utterances,
                                              const std::string& chat_completions_url);

// Hosted route: the utterances as they are to the relay, whose answer is the note itself.
util::Result<FinalizeResult> finalize_session_hosted(FinalizeClient& client,
                                                     const std::string& relay_token,
                                                     const std::string& relay_base_url,
                                                     std::span<const InputUtterance> utterances);

// The command's whole road after its arguments were read: client, provider mode, key or token,
// then the chosen route.
util::Result<FinalizeResult> run_finalize(std::span<const InputUtterance> utterances,
                                          const std::optional<std::string>& provider_mode,
                                          const FinalizeCredentials& credentials,
                                          const std::string& chat_completions_url,
                                          FinalizeClientOptions client_options = {});

}  // namespace murlowen::summary::finalize
