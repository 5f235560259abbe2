// The secrets store against the real Secret Service (gnome-keyring in the test session) and,
// for failures the service cannot be made to produce, against the in-memory double.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fixture.hpp"
#include "platform/secret_store_libsecret.hpp"
#include "registration/machine_id.hpp"
#include "registration/secrets.hpp"

namespace murlowen::testing {
namespace {

namespace secrets = registration::secrets;

// A keyring-backed store under a service name of its own, so parallel tests never meet.
class KeyringSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp here, so keyring_ stays null for the rest of the test.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "no D-Bus session: run inside tests/services/session";
    }
    service_ = "app.murlowen.desktop.test-" + registration::new_uuid_v4();
    keyring_ = std::make_shared<platform::LibsecretStore>(service_, std::chrono::seconds(20));
  }
  void TearDown() override {
    // TearDown also runs after a skip, when there is no store to empty.
    if (!keyring_) return;
    // Items in a real keyring outlive the process, so each name these tests save is removed. A
    // test uses only some of them, and the results are ignored.
    for (const char* name : {"SONIOX_API_KEY", "UPSTAGE_API_KEY", "MURLOWEN_RELAY_TOKEN"}) {
      (void)keyring_->remove(name);
    }
  }
  // Pairs the real keyring with the fixture's environment, so the old folder still lies under the
  // temporary home. The fixture's in-memory store plays no part in these tests.
  registration::Credentials creds() const { return registration::Credentials(keyring_, fx_.env); }

  CredentialsFixture fx_;
  std::string service_;
  std::shared_ptr<platform::LibsecretStore> keyring_;
};

TEST_F(KeyringSecrets, ValuesReadBackWithoutTrailingLineEnds) {
  struct Case {
    std::string saved;
    std::optional<std::string> read;
  };
  // Only line ends at the very end are dropped, in whatever mix: "mixed\n\r\n\r" reads back as
  // "mixed", while spaces and inner line breaks stay. The rows share one key, so saving "\r\n\n"
  // must also hide the value of the row before it.
  const Case cases[] = {
      {"sk-plain", "sk-plain"},
      {"sk-pasted\r\n", "sk-pasted"},
      {"  spaced key  ", "  spaced key  "},
      {"mixed\n\r\n\r", "mixed"},
      {"inner\nline\n", "inner\nline"},
      {"\r\n\n", std::nullopt},
      {"", std::nullopt},
      {"키-🔑", "키-🔑"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    ASSERT_TRUE(secrets::save(creds(), "SONIOX_API_KEY", c.saved).ok());
    const auto loaded = secrets::load(creds(), "SONIOX_API_KEY");
    ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
    // There are two layers here: the result says whether the load worked, and the optional inside
    // says whether there was a value.
    EXPECT_EQ(*loaded, c.read);
  }
}

TEST_F(KeyringSecrets, SaveReplacesAndClearRemovesItemAndOldFile) {
  ASSERT_TRUE(secrets::save(creds(), "UPSTAGE_API_KEY", "first").ok());
  ASSERT_TRUE(secrets::save(creds(), "UPSTAGE_API_KEY", "second").ok());
  EXPECT_EQ(*secrets::load(creds(), "UPSTAGE_API_KEY"), "second");

  // The item wins over an old file of the same name.
  fx_.write_old_file("UPSTAGE_API_KEY", "from-old-file");
  EXPECT_EQ(*secrets::load(creds(), "UPSTAGE_API_KEY"), "second");

  ASSERT_TRUE(secrets::clear(creds(), "UPSTAGE_API_KEY").ok());
  // A file left behind would bring the key back, since load turns to the old folder once the item
  // is gone.
  EXPECT_FALSE(std::filesystem::exists(fx_.old_secrets_dir() / "UPSTAGE_API_KEY"));
  const auto after = secrets::load(creds(), "UPSTAGE_API_KEY");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, std::nullopt);
  // Clearing what exists nowhere succeeds.
  EXPECT_TRUE(secrets::clear(creds(), "UPSTAGE_API_KEY").ok());
}

TEST_F(KeyringSecrets, OldFileIsReadWhenNoItemExists) {
  fx_.write_old_file("MURLOWEN_RELAY_TOKEN", "old-token\n");
  // The old file's value loses its trailing line end just as a keyring item does.
  const auto loaded = secrets::load(creds(), "MURLOWEN_RELAY_TOKEN");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, "old-token");
}

TEST_F(KeyringSecrets, ItemsCarryServiceAndAccountAttributes) {
  ASSERT_TRUE(secrets::save(creds(), "SONIOX_API_KEY", "attr-check").ok());
  // Another store under a different service does not see the item.
  platform::LibsecretStore other(service_ + "-other");
  // An item of another service is simply absent for this store, so the lookup succeeds with
  // nothing in it.
  const auto seen = other.lookup("SONIOX_API_KEY");
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(*seen, std::nullopt);
  const auto own = keyring_->lookup("SONIOX_API_KEY");
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(*own, "attr-check");
}

TEST_F(KeyringSecrets, ItemDataThatIsNotUtf8FailsTheLoad) {
  // Written through the store directly, past secrets::save. The bytes 0xff and 0xfe never occur in
  // UTF-8, and the space after them ends the hex escape, which would otherwise take in the letters
  // of "bad".
  ASSERT_TRUE(keyring_->store("SONIOX_API_KEY", std::string("\xff\xfe bad", 6)).ok());
  const auto loaded = secrets::load(creds(), "SONIOX_API_KEY");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message(), "secret load failed for SONIOX_API_KEY");
}

TEST(SecretsErrors, TextsAreTheOutermostMessageOnly) {
  CredentialsFixture fx;
  // Each flag is set for one operation and cleared again, so every error below has a single cause.
  fx.store->fail_lookup = true;
  auto load = secrets::load(fx.creds(), "SONIOX_API_KEY");
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error().message(), "secret load failed for SONIOX_API_KEY");
  fx.store->fail_lookup = false;

  fx.store->fail_store = true;
  auto save = secrets::save(fx.creds(), "UPSTAGE_API_KEY", "v");
  ASSERT_FALSE(save.ok());
  EXPECT_EQ(save.error().message(), "secret save failed for UPSTAGE_API_KEY");
  fx.store->fail_store = false;

  fx.store->put("MURLOWEN_RELAY_TOKEN", "kept");
  fx.store->fail_remove = true;
  auto clear = secrets::clear(fx.creds(), "MURLOWEN_RELAY_TOKEN");
  ASSERT_FALSE(clear.ok());
  EXPECT_EQ(clear.error().message(), "secret clear failed for MURLOWEN_RELAY_TOKEN");
  // A failed removal leaves the stored value in place.
  EXPECT_EQ(fx.store->get("MURLOWEN_RELAY_TOKEN"), "kept");
}

TEST(SecretsErrors, OldFolderFailures) {
  CredentialsFixture fx;
  // An old "file" that is a folder cannot be read.
  std::filesystem::create_directories(fx.old_secrets_dir() / "SONIOX_API_KEY" / "inner");
  // No item is stored, so load goes on to the old folder. A path that exists but cannot be read is
  // an error there, not an absent key.
  auto load = secrets::load(fx.creds(), "SONIOX_API_KEY");
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error().message(), "secret load failed for SONIOX_API_KEY");
  // The "inner" folder matters here: an empty folder could be deleted like a file, a filled one
  // cannot.
  auto clear = secrets::clear(fx.creds(), "SONIOX_API_KEY");
  ASSERT_FALSE(clear.ok());
  EXPECT_EQ(clear.error().message(), "secret clear failed for SONIOX_API_KEY");

  // An old file that is not UTF-8.
  fx.write_old_file("UPSTAGE_API_KEY", std::string("\xc3\x28", 2));
  // 0xc3 opens a two-byte sequence, but 0x28 is not a continuation byte, so the text is invalid.
  load = secrets::load(fx.creds(), "UPSTAGE_API_KEY");
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error().message(), "secret load failed for UPSTAGE_API_KEY");
}

TEST(SecretsErrors, WithoutHome) {
  CredentialsFixture fx;
  fx.env->unset("HOME");
  EXPECT_EQ(secrets::secrets_dir(*fx.env).error().message(), "HOME not set");
  auto load = secrets::load(fx.creds(), "SONIOX_API_KEY");
  ASSERT_FALSE(load.ok());
  // This message comes through as it is, without the usual "secret load failed for" text around
  // it.
  EXPECT_EQ(load.error().message(), "HOME not set");
  // A stored item needs no HOME.
  fx.store->put("SONIOX_API_KEY", "stored");
  EXPECT_EQ(*secrets::load(fx.creds(), "SONIOX_API_KEY"), "stored");
  // Clearing deletes the item, then fails on the folder.
  auto clear = secrets::clear(fx.creds(), "SONIOX_API_KEY");
  ASSERT_FALSE(clear.ok());
  EXPECT_EQ(clear.error().message(), "HOME not set");
  // An error from clear therefore does not mean that nothing was deleted: the item is already gone
  // when the folder step fails.
  EXPECT_EQ(fx.store->get("SONIOX_API_KEY"), std::nullopt);
}

}  // namespace
}  // namespace murlowen::testing
