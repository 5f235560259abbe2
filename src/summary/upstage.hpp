#pragma once
// The language-model service's chat-completions exchange: the request body (keys sorted, one
// non-streaming JSON-object completion) and where the reply's text sits in the answer.
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace murlowen::summary::upstage {

inline constexpr std::string_view kModel = "solar-pro3";

// Compact JSON: messages (system, then user), model, response_format, stream, temperature.
std::string chat_request_body(std::string_view system_prompt, std::string_view user_prompt);

// The text at /choices/0/message/content, or none when it is absent or not a string.
std::optional<std::string> message_content(const util::Json& envelope);

}  // namespace murlowen::summary::upstage
