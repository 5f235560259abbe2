#pragma once
// What is said on the speech-to-text WebSocket, independent of the connection: the configuration
// message, the service's messages and the event payloads built from them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stt/language.hpp"
#include "stt/soniox/source.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen::stt::soniox {

inline constexpr std::string_view kModel = "stt-rt-v4";

// The first message of every connection: compact JSON, keys sorted.
std::string config_message(std::string_view key, SttLanguage language);

struct Token {
  std::string text;
  bool is_final = false;
  std::optional<std::string> language;
  std::optional<double> confidence;
};

struct ServerMessage {
  std::vector<Token> tokens;
  bool finished = false;
  std::optional<util::Json> error_code;
  std::optional<std::string> error_message;
};

// Reads one text message of the service. Fails on anything but one JSON object of the expected
// shape (a key given twice, a token without text, a wrongly typed or null member).
util::Result<ServerMessage> parse_server_message(std::string_view text);

// The pieces of one message's tokens: final and partial text, each with the first language seen.
struct TokenDigest {
  std::string final_text;
  std::vector<double> confidences;
  std::optional<std::string> final_language;
  std::string partial_text;
  std::optional<std::string> partial_language;
};
TokenDigest digest_tokens(const std::vector<Token>& tokens);

// Payload of "stt_partial" and "stt_final".
util::OrderedJson transcript_payload(std::string_view text,
                                     const std::optional<std::string>& language, SttSource source);
// Payload of "stt_error".
util::OrderedJson error_payload(const std::optional<std::string>& code, std::string_view message,
                                SttSource source);

// Confidences for the log: "[0.5, 1.0]".
std::string format_confidences(const std::vector<double>& values);
// A text in double quotes with quotes, backslashes and control characters escaped.
std::string quote_text(std::string_view text);

}  // namespace murlowen::stt::soniox
