/*
 * Checks how update versions are parsed and ordered: parse_version yields nothing for malformed
 * text, and compare ranks two parsed versions as 1, 0 or -1.
 */
#include "shell/plugins/updater/version.hpp"

#include <gtest/gtest.h>

namespace murlowen::testing {
namespace {

using shell::plugins::updater::compare;
using shell::plugins::updater::parse_version;

TEST(UpdateVersion, OrdersBySemanticVersionPrecedence) {
  // Numeric parts compare as numbers, so beta.2 comes before beta.11. A number ranks below a word,
  // and build data after + does not count.
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"0.2.8", "0.2.7", 1},
      {"0.2.7", "0.2.7", 0},
      {"0.2.6", "0.2.7", -1},
      {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"v0.2.7", "0.2.7", 0},
      {"0.2.7-beta.1", "0.2.7", -1},
      {"0.2.8-rc.1", "0.2.7", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"0.2.7+build.5", "0.2.7", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const auto a = parse_version(c.a);
    const auto b = parse_version(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare(*a, *b), c.expected);
    // Swapping the sides must flip the sign, so each row tests both directions.
    EXPECT_EQ(compare(*b, *a), -c.expected);
  }
}

TEST(UpdateVersion, RefusesWhatIsNotAVersion) {
  for (const char* text : {"", "0.2", "0.2.7.1", "1.02.3", "a.b.c", "0.2.7-", "0.2.7-beta..1",
                           "0.2.7-01", "0.2.7 ", " 0.2.7", "-1.0.0", "0.2.7+"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_version(text));
  }
  // The accepted leading v is not kept in `text`.
  EXPECT_EQ(parse_version("v1.2.3")->text, "1.2.3");
}

}  // namespace
}  // namespace murlowen::testing
