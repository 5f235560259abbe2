#include "util/json.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <set>
#include <stdexcept>
#include <vector>

#include "util/text.hpp"

namespace murlowen::util {

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Error(e.what());
  }
}

Result<OrderedJson> parse_ordered_json(std::string_view text) {
  try {
    return OrderedJson::parse(text);
  } catch (const OrderedJson::exception& e) {
    return Error(e.what());
  }
}

std::string describe_kind(const Json& value, std::size_t max_chars) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (max_chars == std::numeric_limits<std::size_t>::max()) {
        return fmt::format("string {}", dump_compact(value));
      }
      return fmt::format("string {}", dump_compact(Json(truncate_chars(text, max_chars))));
    }
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", dump_compact(value));
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    default:
      return "an unsupported value";
  }
}

namespace {

// Walks the text for the JSON reader and remembers the last byte it handed out, so that a
// repeated key can be reported with its place in the text.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char** last_read) : at_(at), last_read_(last_read) {}

  reference operator*() const {
    *last_read_ = at_;
    return *at_;
  }
  TrackingIterator& operator++() {
    ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++at_;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const TrackingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_ = nullptr;
  const char** last_read_ = nullptr;
};

// What the strict reader refuses on its own (a repeated key, too deep a nesting), already worded.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Line and column (both from 1) of the byte at `offset`.
std::string place(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return fmt::format("line {}, column {}", line, column);
}

// The reader's own message without its internal "[json.exception…] " tag. The message quotes
// the bytes last read, which may stop inside a character; it is made valid UTF-8 so that it
// can travel in JSON.
std::string readable_message(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return to_valid_utf8(text);
}

// Follows the reader through the text: the open containers, the path to each, and the keys
// seen in the objects whose keys must be unique.
class KeyWatch {
 public:
  KeyWatch(std::string_view text, const StrictJson& rules, const char* const& last_read)
      : text_(text), rules_(rules), last_read_(last_read) {}

  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (rules_.max_depth > 0 && depth > rules_.max_depth) {
      throw Refusal("JSON nested too deeply");
    }
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        open(event == Event::object_start);
        break;
      case Event::object_end:
      case Event::array_end:
        close();
        break;
      case Event::key:
        if (!open_.empty()) note_key(parsed.get<std::string>());
        break;
      case Event::value:
        break;
    }
    return true;
  }

 private:
  struct Container {
    bool is_object = false;
    bool unique = false;
    std::string last_key;
    std::set<std::string> keys;
  };

  void open(bool is_object) {
    if (!open_.empty()) {
      const Container& parent = open_.back();
      path_.push_back(parent.is_object ? JsonStep{false, parent.last_key} : JsonStep{true, {}});
    }
    Container container;
    container.is_object = is_object;
    container.unique = is_object && (!rules_.unique_keys || rules_.unique_keys(path_));
    open_.push_back(std::move(container));
  }

  void close() {
    if (open_.empty()) return;
    open_.pop_back();
    if (!path_.empty()) path_.pop_back();
  }

  void note_key(std::string key) {
    Container& current = open_.back();
    if (current.unique && !current.keys.insert(key).second) {
      if (rules_.errors == StrictJson::Errors::Raw) {
        throw Refusal(fmt::format("duplicate field `{}`", key));
      }
      const auto offset = static_cast<std::size_t>(last_read_ - text_.data());
      throw Refusal(fmt::format("duplicate field `{}` at {}", key, place(text_, offset)));
    }
    current.last_key = std::move(key);
  }

  std::string_view text_;
  const StrictJson& rules_;
  const char* const& last_read_;
  std::vector<Container> open_;
  std::vector<JsonStep> path_;
};

}  // namespace

Result<Json> parse_strict(std::string_view text, const StrictJson& rules) {
  const char* last_read = text.data();
  KeyWatch watch(text, rules, last_read);
  const bool raw = rules.errors == StrictJson::Errors::Raw;
  try {
    return Json::parse(TrackingIterator(text.data(), &last_read),
                       TrackingIterator(text.data() + text.size(), &last_read),
                       [&watch](int depth, Json::parse_event_t event, Json& parsed) {
                         return watch(depth, event, parsed);
                       });
  } catch (const Refusal& e) {
    return Error(e.what());
  } catch (const Json::exception& e) {
    return Error(raw ? std::string(e.what()) : readable_message(e));
  } catch (const std::exception& e) {
    // A raw reader answers every failure, the reader's memory included, as a text.
    if (raw) return Error(e.what());
    throw;
  }
}

}  // namespace murlowen::util
