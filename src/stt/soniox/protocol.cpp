/*
 * Translates between the session's values and the service's JSON messages, and builds the payloads
 * and quoted text that report them. A received text goes through parse_server_message, which
 * yields a typed message or an error, and digest_tokens then folds its tokens into final and
 * partial text. Nothing is kept from one message to the next, so a digest covers only the tokens
 * it was handed.
 */
#include "stt/soniox/protocol.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "util/text.hpp"

namespace murlowen::stt::soniox {

std::string config_message(std::string_view key, SttLanguage language) {
  const SonioxFields fields = language.soniox_fields();
  util::Json message = util::Json::object();
  message["api_key"] = std::string(key);
  // Format, channel count and rate together declare the audio: 16000 samples of 2 bytes are 32000
  // bytes a second, which makes the session ring's 960000 bytes 30 seconds.
  message["audio_format"] = "pcm_s16le";
  message["enable_endpoint_detection"] = true;
  message["enable_language_identification"] = true;
  message["language_hints"] = fields.hints;
  message["language_hints_strict"] = fields.strict;
  message["model"] = std::string(kModel);
  message["num_channels"] = 1;
  message["sample_rate"] = 16000;
  return util::dump_compact(message);
}

namespace {

// The messages we read are shallow; deep nesting only costs memory. Only the message object and
// the token objects are records whose keys must be unique.
const util::StrictJson kMessageRules{
    .unique_keys =
        [](util::JsonPath path) {
          // The path is empty at the message itself and has two steps at a token, as in tokens[0];
          // an object inside a token has three and may repeat a key.
          return path.empty() || (path.size() == 2 && !path[0].in_array &&
                                  path[0].key == "tokens" && path[1].in_array);
        },
    .max_depth = 64,
    .errors = util::StrictJson::Errors::Raw,
};

std::optional<std::string> optional_text(const util::Json& object, const char* key,
                                         const char* where) {
  const auto it = object.find(key);
  // Absent and null both mean no value; any other type than a string throws, which
  // parse_server_message turns into its error.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::runtime_error(fmt::format("{}: {} is not a string", where, key));
  return it->get<std::string>();
}

bool optional_bool(const util::Json& object, const char* key, const char* where) {
  const auto it = object.find(key);
  if (it == object.end()) return false;
  // Unlike in optional_text, null throws here; only an absent key reads as false.
  if (!it->is_boolean())
    throw std::runtime_error(fmt::format("{}: {} is not a boolean", where, key));
  return it->get<bool>();
}

Token read_token(const util::Json& value) {
  if (!value.is_object()) throw std::runtime_error("token is not an object");
  Token token;
  const auto text = value.find("text");
  if (text == value.end() || text->is_null()) throw std::runtime_error("token: missing text");
  if (!text->is_string()) throw std::runtime_error("token: text is not a string");
  token.text = text->get<std::string>();
  token.is_final = optional_bool(value, "is_final", "token");
  token.language = optional_text(value, "language", "token");
  const auto confidence = value.find("confidence");
  if (confidence != value.end() && !confidence->is_null()) {
    if (!confidence->is_number()) throw std::runtime_error("token: confidence is not a number");
    token.confidence = confidence->get<double>();
  }
  return token;
}

}  // namespace

// Accepts or refuses a message as a whole: one malformed token throws in read_token and discards
// the tokens read before it. Keys that are not looked up here are ignored, so the service may add
// fields.
util::Result<ServerMessage> parse_server_message(std::string_view text) {
  auto parsed = util::parse_strict(text, kMessageRules);
  if (!parsed) return std::move(parsed).error();
  const util::Json root = std::move(*parsed);
  if (!root.is_object()) return util::make_error("expected a JSON object");

  try {
    ServerMessage message;
    if (const auto tokens = root.find("tokens"); tokens != root.end()) {
      if (!tokens->is_array()) return util::make_error("tokens is not an array");
      for (const auto& token : *tokens) message.tokens.push_back(read_token(token));
    }
    message.finished = optional_bool(root, "finished", "message");
    if (const auto code = root.find("error_code"); code != root.end() && !code->is_null()) {
      // Taken without a type check, unlike the fields around it, so 401 and "401" both get past
      // this point.
      message.error_code = *code;
    }
    message.error_message = optional_text(root, "error_message", "message");
    return message;
  } catch (const std::exception& e) {
    return util::make_error(e.what());
  }
}

// Texts are joined with nothing between them, as tokens bring their own spaces: final "Hel" and
// "lo" with a partial " wor" give "Hello" and " wor". In each group the first token that names a
// language decides it. Final tokens without a confidence add none, so that list can be shorter
// than the count of final tokens.
TokenDigest digest_tokens(const std::vector<Token>& tokens) {
  TokenDigest digest;
  for (const Token& token : tokens) {
    if (util::trim(token.text) == "<end>") continue;  // the service's end-of-utterance marker
    if (token.is_final) {
      digest.final_text += token.text;
      if (token.confidence) digest.confidences.push_back(*token.confidence);
      if (!digest.final_language && token.language) digest.final_language = token.language;
    } else {
      digest.partial_text += token.text;
      if (!digest.partial_language && token.language) digest.partial_language = token.language;
    }
  }
  return digest;
}

util::OrderedJson transcript_payload(std::string_view text,
                                     const std::optional<std::string>& language, SttSource source) {
  util::OrderedJson payload = util::OrderedJson::object();
  payload["text"] = std::string(text);
  // An unknown language is sent as null, so the key is there either way.
  payload["language"] = language ? util::OrderedJson(*language) : util::OrderedJson(nullptr);
  payload["source"] = std::string(json_name(source));
  return payload;
}

util::OrderedJson error_payload(const std::optional<std::string>& code, std::string_view message,
                                SttSource source) {
  util::OrderedJson payload = util::OrderedJson::object();
  payload["code"] = code ? util::OrderedJson(*code) : util::OrderedJson(nullptr);
  payload["message"] = std::string(message);
  payload["source"] = std::string(json_name(source));
  return payload;
}

std::string format_confidences(const std::vector<double>& values) {
  std::string out = "[";
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k > 0) out += ", ";
    // The shortest text that reads back as the same double: 0.5 gives "0.5", while 1.0 gives "1"
    // and needs the ".0" below. The letters in that search spare exponents such as 1e-07, and the
    // n spares "nan" and "inf".
    std::string number = fmt::format("{}", values[k]);
    // Whole numbers keep a decimal point so the list reads as floats.
    if (number.find_first_of(".eEn") == std::string::npos) number += ".0";
    out += number;
  }
  out += "]";
  return out;
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace murlowen::stt::soniox
