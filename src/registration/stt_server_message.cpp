/*
 * Parses one server message strictly and reduces it to its error fields, the finished flag and a
 * token count. While the parser runs, a callback watches its events for repeated keys, since the
 * finished JSON value no longer shows them. The value is then checked field by field, and the
 * first violation ends the reading with an error. Fields not named here pass unchecked unless they
 * are repeated.
 */
#include "registration/stt_server_message.hpp"

#include <set>
#include <vector>

namespace murlowen::registration {
namespace {

using util::Json;

// Parses `text` and reports a key given twice in the message object or in a token object.
struct DuplicateWatch {
  // One open object or array, so the size of the stack is the nesting depth. `keys` is filled only
  // for checked objects.
  struct Frame {
    bool is_object = false;
    bool checked = false;
    std::string last_key;
    std::set<std::string> keys;
  };
  std::vector<Frame> stack;
  bool duplicate = false;

  bool on_event(Json::parse_event_t event, const Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: {
        // An empty stack means that the object now opening is the message itself.
        bool checked = stack.empty();
        // Two open frames, the message object and the array under its "tokens" key, make the new
        // object a token. In {"tokens":[{"a":{}}]} the object under "a" opens with three frames on
        // the stack and is not checked.
        if (stack.size() == 2 && !stack[1].is_object && stack[0].last_key == "tokens") {
          checked = true;  // a token
        }
        stack.push_back(Frame{true, checked, {}, {}});
        break;
      }
      case Json::parse_event_t::array_start:
        stack.push_back(Frame{});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!stack.empty() && parsed.is_string()) {
          Frame& frame = stack.back();
          frame.last_key = parsed.get<std::string>();
          // insert reports false for a key already in the set, so the second "text" in
          // {"text":"x","text":"y"} sets the flag.
          if (frame.checked && !frame.keys.insert(frame.last_key).second) duplicate = true;
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    // True keeps the parsed element; false would make the parser drop it from the result.
    return true;
  }
};

util::Error unreadable(std::string why) {
  return util::Error(std::move(why));
}

util::Result<void> check_token(const Json& token) {
  if (!token.is_object()) return unreadable("token is not an object");
  const auto text = token.find("text");
  if (text == token.end() || !text->is_string()) return unreadable("token without text");
  // A missing is_final passes but a null one does not, while language and confidence may also be
  // null.
  if (const auto f = token.find("is_final"); f != token.end() && !f->is_boolean()) {
    return unreadable("token is_final is not a boolean");
  }
  if (const auto l = token.find("language"); l != token.end() && !l->is_null() && !l->is_string()) {
    return unreadable("token language is not text");
  }
  if (const auto c = token.find("confidence");
      c != token.end() && !c->is_null() && !c->is_number()) {
    return unreadable("token confidence is not a number");
  }
  return {};
}

}  // namespace

util::Result<SttServerMessage> read_stt_server_message(std::string_view text) {
  DuplicateWatch watch;
  Json root;
  try {
    root = Json::parse(
        text,
        [&watch](int, Json::parse_event_t event, Json& parsed) {
          return watch.on_event(event, parsed);
        },
        true);
  } catch (const Json::exception& e) {
    return unreadable(e.what());
  }
  // Looked at only after a complete parse, so malformed text gives the parser's own message even
  // if it also repeats a key.
  if (watch.duplicate) return unreadable("duplicate key");
  if (!root.is_object()) return unreadable("not a JSON object");

  SttServerMessage message;
  if (const auto tokens = root.find("tokens"); tokens != root.end()) {
    if (!tokens->is_array()) return unreadable("tokens is not a list");
    // One bad token refuses the whole message; an empty list passes with a count of 0.
    for (const auto& token : *tokens) {
      if (auto ok = check_token(token); !ok) return std::move(ok).error();
    }
    message.token_count = tokens->size();
  }
  if (const auto finished = root.find("finished"); finished != root.end()) {
    // A null is refused here, whereas in the two error fields below it counts as missing.
    if (!finished->is_boolean()) return unreadable("finished is not a boolean");
    message.finished = finished->get<bool>();
  }
  if (const auto code = root.find("error_code"); code != root.end() && !code->is_null()) {
    message.error_code = *code;
  }
  if (const auto m = root.find("error_message"); m != root.end() && !m->is_null()) {
    if (!m->is_string()) return unreadable("error_message is not text");
    message.error_message = m->get<std::string>();
  }
  return message;
}

}  // namespace murlowen::registration
