/*
 * Builds the chat request as JSON text and digs the reply's text out of the parsed answer.
 */
#include "summary/upstage.hpp"

namespace murlowen::summary::upstage {

std::string chat_request_body(std::string_view system_prompt, std::string_view user_prompt) {
  using util::Json;
  Json body = Json::object();
  body["messages"] = Json::array({
      Json{{"content", system_prompt}, {"role", "system"}},
      Json{{"content", user_prompt}, {"role", "user"}},
  });
  body["model"] = kModel;
  body["response_format"] = Json{{"type", "json_object"}};
  body["stream"] = false;
  body["temperature"] = 0.3;
  // Invalid UTF-8 in a prompt is replaced here, where a plain dump would throw.
  return util::dump_compact(body);
}

std::optional<std::string> message_content(const util::Json& envelope) {
  static const util::Json::json_pointer kContent("/choices/0/message/content");
  // Checked first because at() throws on a missing step; an empty choices array gives none.
  if (!envelope.contains(kContent)) return std::nullopt;
  const util::Json& content = envelope.at(kContent);
  if (!content.is_string()) return std::nullopt;
  return content.get<std::string>();
}

}  // namespace murlowen::summary::upstage
