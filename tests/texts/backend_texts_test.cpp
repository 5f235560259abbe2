// Every text the back end and the sidecar can write (command errors and event messages the page
// shows, log lines) is a string literal in their sources: none may name a macOS facility.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support_paths.hpp"
#include "util/json.hpp"

namespace murlowen::testing {
namespace {

struct Literal {
  std::string text;
  int line = 0;
};

// The string literals of a C++ source, adjacent ones joined as the compiler joins them; comments
// and character literals are skipped. Escapes are kept as written, which is enough to find words.
std::vector<Literal> string_literals(const std::string& src) {
  std::vector<Literal> out;
  bool joinable = false;  // only blanks and comments since the last literal
  int line = 1;
  for (std::size_t i = 0; i < src.size();) {
    const char c = src[i];
    if (c == '\n') ++line;
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (src.compare(i, 2, "/*") == 0) {
      const auto end = src.find("*/", i + 2);
      for (std::size_t k = i; k < end && k < src.size(); ++k) line += src[k] == '\n';
      i = end == std::string::npos ? src.size() : end + 2;
      continue;
    }
    if (c == '\'' && i > 0 && std::isalnum(static_cast<unsigned char>(src[i - 1]))) {
      ++i;  // a digit separator, as in 10'000
      continue;
    }
    if (c == '\'') {  // a character literal
      ++i;
      while (i < src.size() && src[i] != '\'') i += src[i] == '\\' ? 2 : 1;
      ++i;
      joinable = false;
      continue;
    }
    if (c == 'R' && i + 1 < src.size() && src[i + 1] == '"') {
      const auto open = src.find('(', i + 2);
      const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      const auto end = src.find(close, open);
      std::string text = src.substr(open + 1, end - open - 1);
      for (char t : text) line += t == '\n';
      if (joinable && !out.empty()) {
        out.back().text += text;
      } else {
        out.push_back({text, line});
      }
      joinable = true;
      i = end + close.size();
      continue;
    }
    if (c == '"') {
      std::string text;
      ++i;
      while (i < src.size() && src[i] != '"') {
        if (src[i] == '\\') text += src[i++];
        text += src[i++];
      }
      ++i;
      if (joinable && !out.empty()) {
        out.back().text += text;
      } else {
        out.push_back({text, line});
      }
      joinable = true;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) joinable = false;
    ++i;
  }
  return out;
}

// The fixture's names of macOS facilities: `names` match anywhere, `words` only as whole words.
struct MacosName {
  std::string text;
  bool whole_word = false;
};

std::vector<MacosName> macos_names() {
  const auto fixture =
      util::parse_json(read_file(source_dir() / "tests/fixtures/macos_names.json"));
  EXPECT_TRUE(fixture.ok());
  std::vector<MacosName> names;
  if (!fixture.ok()) return names;
  for (const auto& name : fixture->at("names")) names.push_back({name.get<std::string>(), false});
  for (const auto& word : fixture->at("words")) names.push_back({word.get<std::string>(), true});
  return names;
}

bool holds(const std::string& text, const MacosName& name) {
  const auto word_char = [&](std::size_t i) {
    return i < text.size() && std::isalnum(static_cast<unsigned char>(text[i]));
  };
  for (auto at = text.find(name.text); at != std::string::npos; at = text.find(name.text, at + 1)) {
    if (!name.whole_word) return true;
    if ((at == 0 || !word_char(at - 1)) && !word_char(at + name.text.size())) return true;
  }
  return false;
}

TEST(SourceLiterals, AreReadAsTheCompilerJoinsThem) {
  const struct {
    const char* src;
    std::vector<std::string> literals;
  } cases[] = {
      {R"(f("open " "Finder: ");)", {"open Finder: "}},
      {"f(\"a \"  // note\n  \"b\", \"c\");", {"a b", "c"}},
      {R"(x = '"'; y = "q\"uote"; n = 10'000; z = "after";)", {"q\\\"uote", "after"}},
      {"s = R\"x(raw \"inside\")x\" \"tail\";", {"raw \"inside\"tail"}},
      {"/* \"not a literal\" */ g(); // \"nor this\"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (const auto& literal : string_literals(c.src)) texts.push_back(literal.text);
    EXPECT_EQ(texts, c.literals) << c.src;
  }
}

TEST(MacosNames, MatchWhatTheyMustAndLeaveStoredValuesAlone) {
  const auto all = macos_names();
  const auto named = [&](const std::string& text) {
    for (const auto& name : all) {
      if (holds(text, name)) return true;
    }
    return false;
  };
  for (const char* text : {"open Finder: x", "Failed to start SCStream capture", "this Mac.",
                           "AXIsProcessTrusted=true", "(tap enabled, runloop entering)"}) {
    EXPECT_TRUE(named(text)) << text;
  }
  // The stored key source "keychain" is read by the page and stays.
  for (const char* text : {"keychain", "MURLOWEN_MACHINE_ID", "Docker", "open file manager: x"}) {
    EXPECT_FALSE(named(text)) << text;
  }
}

TEST(BackEndTexts, NameNoMacosFacility) {
  const auto names = macos_names();
  ASSERT_FALSE(names.empty());
  std::size_t files = 0;
  for (const char* folder : {"src", "mic"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source_dir() / folder)) {
      const auto ext = entry.path().extension();
      if (ext != ".cpp" && ext != ".hpp" && ext != ".in") continue;
      ++files;
      for (const auto& literal : string_literals(read_file(entry.path()))) {
        for (const auto& name : names) {
          EXPECT_FALSE(holds(literal.text, name))
              << entry.path().lexically_relative(source_dir()).string() << ":" << literal.line
              << ": \"" << literal.text << "\"";
        }
      }
    }
  }
  EXPECT_GT(files, 100u);
}

}  // namespace
}  // namespace murlowen::testing
