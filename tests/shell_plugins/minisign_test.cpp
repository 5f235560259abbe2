/*
 * Checks key parsing, signature parsing and both verification forms against signatures made by the
 * real program. The main test signs one file in both formats and with a second key, derives
 * damaged variants, then sends each through parse_signature, verify and verify_file. Refusals in
 * the tables are told apart by a fragment of the error message, so a case fails if it is refused
 * for a different reason.
 */
#include "shell/plugins/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "config.hpp"
#include "minisign_cli.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::testing {
namespace {

namespace minisign = shell::plugins::minisign;

// Flips one bit in the 64 signature bytes of the signature line.
std::string flip_signature_bit(const std::string& minisig) {
  std::string bytes = unbase64(line_of(minisig, 1));
  // The decoded line starts with 2 algorithm bytes and 8 key-id bytes, so offset 20 is byte 10 of
  // the signature.
  bytes[20] = static_cast<char>(bytes[20] ^ 0x01);
  return with_line(minisig, 1, base64(bytes));
}

TEST(Minisign, TheBuiltInKeyIsAMinisignKey) {
  auto key = minisign::parse_public_key(config::Settings{}.updater_public_key);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(config::Settings{}.updater_public_key.size(), 152u);
  auto fixture = minisign::parse_public_key(fixture_public_key());
  ASSERT_TRUE(fixture) << fixture.error().message();
  EXPECT_EQ(minisign::key_id_text(fixture->key_id), "9F24B0C1C7F45FFB");
  // The test key's secret half is in the repository, so it must never be the one trusted.
  EXPECT_NE(minisign::key_id_text(key->key_id), minisign::key_id_text(fixture->key_id));
}

TEST(Minisign, VerifiesBothKindsAndRefusesEveryTampering) {
  TempDir dir;
  const std::string content = "#!/bin/sh\necho new murlowen\n";
  write_file(dir.path() / "package", content);
  // Both signings write the same package.minisig; the text is kept in a string before the second
  // replaces the file.
  const std::string prehashed = sign_file(dir.path() / "package", fixture_secret_key());
  const std::string legacy = sign_file(dir.path() / "package", fixture_secret_key(), true);
  // -W makes a key without a password, so nothing has to be typed.
  run_minisign({"-G", "-W", "-p", (dir.path() / "other.pub").string(), "-s",
                (dir.path() / "other.key").string()});
  const std::string by_other_key = sign_file(dir.path() / "package", dir.path() / "other.key");
  // Another key's signature under the trusted key's id: only the cryptography can tell.
  std::string forged_bytes = unbase64(line_of(by_other_key, 1));
  // Bytes 2 to 9 are the key id. Only they are swapped; the 64 signature bytes still come from the
  // other key.
  forged_bytes.replace(2, 8, unbase64(line_of(prehashed, 1)).substr(2, 8));
  const std::string forged = with_line(by_other_key, 1, base64(forged_bytes));

  auto key = minisign::parse_public_key(fixture_public_key());
  ASSERT_TRUE(key);

  struct Case {
    const char* name;
    std::string minisig;
    std::string message;
    std::string error;  // empty: verifies
  };
  // The legacy case swaps the first byte and keeps the length, so a size comparison would not
  // catch it. The trusted comment is covered by a second signature, hence its own message.
  const Case cases[] = {
      {"prehashed", prehashed, content, ""},
      {"legacy", legacy, content, ""},
      {"tampered content, prehashed", prehashed, content + " ", "does not match the content"},
      {"tampered content, legacy", legacy, "X" + content.substr(1), "does not match the content"},
      {"tampered signature", flip_signature_bit(prehashed), content, "does not match the content"},
      {"tampered trusted comment", with_line(prehashed, 2, "trusted comment: something else"),
       content, "trusted comment"},
      {"another key", by_other_key, content, "not with the trusted key 9F24B0C1C7F45FFB"},
      {"another key under the trusted id", forged, content, "does not match the content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto signature = minisign::parse_signature(base64(c.minisig));
    // The altered texts must still parse, so that the refusal comes from verify.
    ASSERT_TRUE(signature) << signature.error().message();
    auto verified = minisign::verify(*key, *signature, c.message);
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << verified.error().message();
    } else {
      ASSERT_FALSE(verified);
      EXPECT_NE(verified.error().message().find(c.error), std::string::npos)
          << verified.error().message();
    }
    // The file form agrees with the in-memory form.
    write_file(dir.path() / "message", c.message);
    EXPECT_EQ(minisign::verify_file(*key, *signature, dir.path() / "message").ok(),
              c.error.empty());
  }
}

TEST(Minisign, UnreadableSignaturesAreRefused) {
  // The cases fail at successive stages: no text, bad Base64, too few lines, then four lines whose
  // signature decodes to 3 bytes instead of 74.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "the signature is empty"},
      {"%%% not base64 %%%", "not Base64"},
      {base64("just one line\n"), "not a minisign signature file"},
      {base64("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"),
       "not a minisign Ed25519 signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto signature = minisign::parse_signature(c.text);
    ASSERT_FALSE(signature);
    EXPECT_NE(signature.error().message().find(c.error), std::string::npos)
        << signature.error().message();
  }
  // Only the refusal is checked here, not its message.
  EXPECT_FALSE(
      minisign::parse_public_key("RWT7X/THwbAkn76BkC2p66NGadLcUYzlg45d0ErGVupNKAnp51oAh7Md"));
}

}  // namespace
}  // namespace murlowen::testing
