// Key lookup order, the fallback key file grammar, and what the lookup writes to the log.
#include <gtest/gtest.h>

#include <random>

#include "fixture.hpp"
#include "registration/key_resolution.hpp"
#include "registration/provider_mode.hpp"

namespace murlowen::testing {
namespace {

// The three sources are tried in order and the first non-empty value wins. A hit writes one line
// naming its source, and a miss writes nothing.
TEST(ResolveKey, StoreThenEnvironmentThenFile) {
  struct Case {
    const char* label;
    std::optional<std::string> stored;
    std::optional<std::string> env;
    std::optional<std::string> file;  // content of soniox.env
    std::optional<std::string> expected;
    // The text "file" is a marker, not a log line: the real line holds the path under the
    // fixture's home, so the loop has to build it for each row.
    const char* log;  // the line expected on stdout, or "" for none
  };
  // What counts as empty differs by source. A stored "\r\n" loses its line ends, becomes empty and
  // lets the environment answer, while three spaces in the environment are not trimmed and are
  // returned as they are.
  const Case cases[] = {
      {"store wins", "from-store", "from-env", "SONIOX_API_KEY=from-file", "from-store",
       "[secrets] SONIOX_API_KEY resolved from app-data store\n"},
      {"env next", std::nullopt, "from-env", "SONIOX_API_KEY=from-file", "from-env",
       "[secrets] SONIOX_API_KEY resolved from ENV\n"},
      {"empty store value is absent", "\r\n", "from-env", std::nullopt, "from-env",
       "[secrets] SONIOX_API_KEY resolved from ENV\n"},
      {"empty env is passed over", std::nullopt, "", "SONIOX_API_KEY=from-file", "from-file",
       "file"},
      {"env of spaces counts", std::nullopt, "   ", std::nullopt, "   ",
       "[secrets] SONIOX_API_KEY resolved from ENV\n"},
      {"file last", std::nullopt, std::nullopt, "export SONIOX_API_KEY='from-file'\n", "from-file",
       "file"},
      {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new fixture for each row keeps the values of one row from answering for the next.
    CredentialsFixture fx;
    if (c.stored) fx.store->put("SONIOX_API_KEY", *c.stored);
    if (c.env) fx.env->set("SONIOX_API_KEY", *c.env);
    if (c.file) fx.write_fallback("soniox.env", *c.file);
    ::testing::internal::CaptureStdout();
    const auto value = resolve_key(fx.creds(), "SONIOX_API_KEY");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(value, c.expected);
    // Wrapping in std::string compares the characters; two const char pointers would compare as
    // addresses.
    if (std::string(c.log) == "file") {
      const auto path = fx.home.path() / ".config" / "secrets" / "soniox.env";
      EXPECT_EQ(out,
                "[secrets] SONIOX_API_KEY resolved from file fallback (" + path.string() + ")\n");
    } else {
      EXPECT_EQ(out, c.log);
    }
    // An empty string is found at position 0 of any text, and a run of spaces identifies no value,
    // so both are left out. The other values are hyphenated: "from-file" cannot match the log's
    // own words "from file fallback", so a match means the value itself was printed.
    if (c.expected && !c.expected->empty() && c.expected != "   ") {
      EXPECT_EQ(out.find(*c.expected), std::string::npos) << "a value reached the log";
    }
  }
}

TEST(ResolveKey, StoreFailureFallsThroughSilently) {
  CredentialsFixture fx;
  // resolve_key returns an optional, not an error, so a failing store has to look like a store
  // without the key.
  fx.store->fail_lookup = true;
  fx.env->set("UPSTAGE_API_KEY", "env-value");
  EXPECT_EQ(resolve_key(fx.creds(), "UPSTAGE_API_KEY"), "env-value");
  // Without HOME the old folder cannot be read either; the environment still answers.
  fx.store->fail_lookup = false;
  // The lookup works again but finds no item, so this time the store's error comes from the
  // missing HOME alone.
  fx.env->unset("HOME");
  EXPECT_EQ(resolve_key(fx.creds(), "UPSTAGE_API_KEY"), "env-value");
}

TEST(ResolveKey, MachineIdNeverComesFromAFile) {
  CredentialsFixture fx;
  // The name is written into all three fallback files, so a miss below cannot be blamed on looking
  // in the wrong one.
  for (const char* file : {"soniox.env", "upstage.env", "murlowen-relay.env"}) {
    fx.write_fallback(file, "MURLOWEN_MACHINE_ID=from-file\n");
  }
  EXPECT_EQ(resolve_key(fx.creds(), "MURLOWEN_MACHINE_ID"), std::nullopt);
  // Asking the file layer directly shows that it refuses the name itself, rather than resolve_key
  // skipping the step.
  EXPECT_EQ(load_secret_file(*fx.env, "MURLOWEN_MACHINE_ID"), std::nullopt);
  // The argument is a key name, not a file stem: "soniox" finds nothing although soniox.env
  // exists.
  EXPECT_EQ(load_secret_file(*fx.env, "soniox"), std::nullopt);
}

TEST(SecretFile, Grammar) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> expected;
  };
  // A line is trimmed of white space, loses its leading "export " words, and is split at the first
  // equals sign, so a=b== stays whole. The value is trimmed before its quotes go, which is why the
  // spaces in " abc " survive. Quote characters of both kinds are stripped from each end without
  // pairing: '"'abc"" gives abc, but a"b'c keeps its inner ones. A value left empty does not end
  // the search; a later line may still supply the key.
  const Case cases[] = {
      {"plain", "UPSTAGE_API_KEY=abc", "abc"},
      {"CRLF and export, spaces around =", "export UPSTAGE_API_KEY = abc\r\nOTHER=x\r\n", "abc"},
      {"double export", "export export UPSTAGE_API_KEY=abc", "abc"},
      {"double quotes", "UPSTAGE_API_KEY=\"abc\"", "abc"},
      {"single quotes", "UPSTAGE_API_KEY='abc'", "abc"},
      {"mismatched quotes both go", "UPSTAGE_API_KEY=\"abc'", "abc"},
      {"many quotes", "UPSTAGE_API_KEY='\"'abc\"\"", "abc"},
      {"inner quotes stay", "UPSTAGE_API_KEY=a\"b'c", "a\"b'c"},
      {"spaces inside quotes stay", "UPSTAGE_API_KEY=\" abc \"", " abc "},
      {"later equals belong to the value", "UPSTAGE_API_KEY=a=b==", "a=b=="},
      {"first empty value passed over", "UPSTAGE_API_KEY=\nUPSTAGE_API_KEY=later", "later"},
      {"quotes only passed over", "UPSTAGE_API_KEY=\"\"\nUPSTAGE_API_KEY=''", std::nullopt},
      {"first non-empty wins", "UPSTAGE_API_KEY=one\nUPSTAGE_API_KEY=two", "one"},
      {"number sign is part of the name", "#UPSTAGE_API_KEY=commented", std::nullopt},
      {"commented then real", "# UPSTAGE_API_KEY=no\nUPSTAGE_API_KEY=yes", "yes"},
      {"name is case-sensitive", "upstage_api_key=abc", std::nullopt},
      {"other name", "SONIOX_API_KEY=abc", std::nullopt},
      {"no equals", "UPSTAGE_API_KEY abc\njunk", std::nullopt},
      {"unicode white space trimmed", "\u3000UPSTAGE_API_KEY\u00a0=\u2003abc\u2028", "abc"},
      {"exportless tab", "\texport UPSTAGE_API_KEY=abc\t", "abc"},
      {"export without space is a name", "exportUPSTAGE_API_KEY=abc", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_secret_file(c.text, "UPSTAGE_API_KEY"), c.expected);
  }
}

TEST(SecretFile, HostileFilesNeverCrash) {
  CredentialsFixture fx;
  // With a fixed seed mt19937 yields the same sequence on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string binary(4096, '\0');
  for (auto& ch : binary) ch = static_cast<char>(rng());
  const std::string big_prefix(10 * 1024 * 1024, 'x');
  struct Case {
    const char* label;
    std::string content;
    std::optional<std::string> expected;
  };
  // Bytes that are not UTF-8 make the whole file count as absent, even with a well-formed key line
  // after them. The last row needs its explicit length: the name and equals sign take 21 bytes and
  // the value 3, making 24, while a plain C string would stop at the NUL.
  const Case cases[] = {
      {"binary bytes", binary + "\nMURLOWEN_RELAY_TOKEN=tok\n", std::nullopt},  // not UTF-8
      {"10 MB line then the key", big_prefix + "\nMURLOWEN_RELAY_TOKEN=tok\n", "tok"},
      {"10 MB without newline", big_prefix, std::nullopt},
      {"lines without equals", "a\nb\nc\n\n\n", std::nullopt},
      {"quotes only", "MURLOWEN_RELAY_TOKEN=\"'\"'\n", std::nullopt},
      {"NUL inside value kept", std::string("MURLOWEN_RELAY_TOKEN=a\0b", 24),
       std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The rows share one fixture and one file name, so each write has to replace the content
    // before it; otherwise the token of the second row would show up in the third.
    fx.write_fallback("murlowen-relay.env", c.content);
    ::testing::internal::CaptureStdout();
    const auto value = load_secret_file(*fx.env, "MURLOWEN_RELAY_TOKEN");
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(value, c.expected);
  }
  // A folder in place of the file, and no HOME, are absent too.
  std::filesystem::remove(fx.home.path() / ".config" / "secrets" / "murlowen-relay.env");
  // The regular file has to be removed first, because create_directories cannot make a folder
  // where a file stands.
  std::filesystem::create_directories(fx.home.path() / ".config" / "secrets" /
                                      "murlowen-relay.env");
  EXPECT_EQ(load_secret_file(*fx.env, "MURLOWEN_RELAY_TOKEN"), std::nullopt);
  fx.env->unset("HOME");
  EXPECT_EQ(load_secret_file(*fx.env, "MURLOWEN_RELAY_TOKEN"), std::nullopt);
}

TEST(ProviderModeTest, FromOption) {
  struct Case {
    std::optional<std::string> text;
    ProviderMode expected;
  };
  // The text is trimmed of Unicode white space and compared without regard to case. Whatever is
  // not exactly "byok" after that falls back to Hosted without an error: "  ByOk\n" is Byok, but
  // "by ok" keeps its inner space and is Hosted.
  const Case cases[] = {
      {std::nullopt, ProviderMode::Hosted}, {"", ProviderMode::Hosted},
      {"hosted", ProviderMode::Hosted},     {"byok", ProviderMode::Byok},
      {"BYOK", ProviderMode::Byok},         {"  ByOk\n", ProviderMode::Byok},
      {"\tbyok\r\n", ProviderMode::Byok},   {"by ok", ProviderMode::Hosted},
      {"byok!", ProviderMode::Hosted},      {"\u00a0byok\u3000", ProviderMode::Byok},
  };
  for (const auto& c : cases) {
    // The placeholder tells the row without a text from the row with an empty one.
    SCOPED_TRACE(c.text.value_or("<none>"));
    // The view points into the row's own string, which outlives the call.
    const auto mode =
        ProviderMode::from_option(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt);
    EXPECT_EQ(static_cast<ProviderMode::Value>(mode), static_cast<ProviderMode::Value>(c.expected));
  }
}

}  // namespace
}  // namespace murlowen::testing
