/*
 * Parses JSON text, with or without refusing repeated keys, and words errors and values for
 * messages. parse_strict feeds the library's parser through TrackingIterator, which notes the last
 * byte read, while a callback keeps the keys seen in each open object. On a repeat the callback
 * throws DuplicateKey to leave the parser, and parse_strict turns that, like the library's own
 * exceptions, into a util::Error. Both readers shorten the library's message with reader_message.
 */
#include "summary/json_text.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <iterator>
#include <set>
#include <stdexcept>
#include <vector>

#include "util/text.hpp"

namespace murlowen::summary::json_text {
namespace {

// Walks the text for the JSON reader and remembers the last byte it handed out, so that a
// duplicate key can be reported with its place in the text.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char** last_read) : at_(at), last_read_(last_read) {}

  // Copies of the iterator share one last_read_ target, so the place is kept whichever copy the
  // parser reads through. An iterator made without a target must not be dereferenced.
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

struct DuplicateKey : std::runtime_error {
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
std::string reader_message(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return util::to_valid_utf8(text);
}

}  // namespace

util::Result<util::Json> parse_strict(std::string_view text) {
  const char* last_read = text.data();
  // One set per object still open, innermost last. In {"a":{"a":1},"a":2} the inner a goes into
  // the second set, which is popped at its closing brace; the last a is then refused by the first
  // set.
  std::vector<std::set<std::string>> open_objects;
  const auto watch = [&](int /*depth*/, util::Json::parse_event_t event, util::Json& parsed) {
    switch (event) {
      case util::Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case util::Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case util::Json::parse_event_t::key:
        if (!open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          const auto offset = static_cast<std::size_t>(last_read - text.data());
          throw DuplicateKey(fmt::format("duplicate field `{}` at {}", parsed.get<std::string>(),
                                         place(text, offset)));
        }
        break;
      default:
        break;
    }
    // True keeps the value in the result; false would make the parser drop it.
    return true;
  };
  try {
    return util::Json::parse(TrackingIterator(text.data(), &last_read),
                             TrackingIterator(text.data() + text.size(), &last_read), watch);
  } catch (const DuplicateKey& e) {
    return util::Error(e.what());
  } catch (const util::Json::exception& e) {
    return util::Error(reader_message(e));
  }
}

// Runs without the callback, so {"a":1,"a":2} yields 2 for a; text after the value is still an
// error.
util::Result<util::Json> parse(std::string_view text) {
  try {
    return util::Json::parse(text);
  } catch (const util::Json::exception& e) {
    return util::Error(reader_message(e));
  }
}

std::string describe(const util::Json& value) {
  switch (value.type()) {
    case util::Json::value_t::null:
      return "null";
    case util::Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case util::Json::value_t::string:
      return fmt::format("string {}", util::dump_compact(util::Json(util::truncate_chars(
                                          value.get_ref<const std::string&>(), 40))));
    case util::Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    // The parser stores integers without a minus sign as unsigned; read as int64_t, one above
    // 9223372036854775807 would come out wrong.
    case util::Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case util::Json::value_t::number_float:
      return fmt::format("floating point `{}`", util::dump_compact(value));
    case util::Json::value_t::array:
      return "a sequence";
    case util::Json::value_t::object:
      return "a map";
    default:
      return "an unsupported value";
  }
}

}  // namespace murlowen::summary::json_text
