#pragma once
// Asking a key's service whether it accepts the key, storing nothing. Each check answers success
// or the verdict's text.
#include <string>

#include "registration/account_context.hpp"
#include "util/result.hpp"

namespace murlowen::registration {

// A one-token chat completion against the language-model service, bounded as the relay check.
util::Result<void> verify_llm_key(const AccountContext& ctx, const std::string& key);
// GET /v1/auth/check on the relay with the token as bearer.
util::Result<void> verify_relay_token(const AccountContext& ctx, const std::string& token);

// verify_api_key: "Empty key" first, then the check of the named key.
util::Result<void> verify_api_key(const AccountContext& ctx, const std::string& name,
                                  const std::string& value);

// The language-model check's request body: compact, keys sorted at every level.
std::string llm_check_body();

// Bytes a header value may hold: tab, 32..255 except 127.
bool is_valid_header_value(std::string_view value);

}  // namespace murlowen::registration
