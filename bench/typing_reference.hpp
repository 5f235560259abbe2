#pragma once
// What the typing and dictation benchmarks share: a focused GTK text field on a private X server,
// the dictation-like text they type, and `xdotool type` of the same text into the same field as
// the reference measured beside ours in the same run.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "reference.hpp"
#include "support/text_entry.hpp"
#include "support/x_session.hpp"

namespace murlowen::bench {

// xdotool's delay between keys in milliseconds: its default. Shorter delays (1, 2 and 5 ms) lost
// characters here.
inline constexpr const char* kXdotoolDelay = "12";

// A private X server with the text field focused, kept for the whole program.
struct Desk {
  testing::PrivateX x;
  testing::TextEntry entry{MURLOWEN_BIN_DIR, x.name()};
};

inline Desk& desk() {
  static Desk d;
  return d;
}

// Mixed Korean, Latin capitals the US layout lacks, and an emoji, as dictations come.
inline std::string dictation_of(std::size_t chars) {
  const std::u32string pattern = U"회의는 세 시에 시작합니다 ÜÄÉÑ ok 😀 ";
  std::u32string text;
  while (text.size() < chars) text += pattern;
  text.resize(chars);
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// What xdotool leaves in the field for `text`: it binds a character missing from the layout to a
// spare keycode without Shift, so capitals the layout lacks arrive in lower case.
inline std::string as_xdotool_types(std::string text) {
  for (const auto& [upper, lower] : {std::pair{"Ü", "ü"}, {"Ä", "ä"}, {"É", "é"}, {"Ñ", "ñ"}}) {
    for (auto at = text.find(upper); at != std::string::npos; at = text.find(upper, at)) {
      text.replace(at, std::string_view(upper).size(), lower);
    }
  }
  return text;
}

struct XdotoolRound {
  bool ran = false;
  double ms = 0;       // start until it has sent its last key
  bool exact = false;  // the field then held what it types at best
};

// `xdotool type` of `text` into the cleared field: until it has sent its last key (it also maps
// each character missing from the layout on a spare keycode); the field then gets a bounded while
// to show the text.
inline XdotoolRound xdotool_round(Desk& d, const std::string& text) {
  d.entry.clear();
  const auto run = run_child(
      {"env", "DISPLAY=" + d.x.name(), "xdotool", "type", "--delay", kXdotoolDelay, "--", text});
  if (!run.ok) return {};
  const auto expected = as_xdotool_types(text);
  const auto seen =
      d.entry.wait_for_text(expected, std::chrono::seconds(2), std::chrono::milliseconds(10));
  return {true, run.wall_seconds * 1000.0, seen == expected};
}

}  // namespace murlowen::bench
