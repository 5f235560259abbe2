/*
 * Gives a test one place to arrange where a key can be found, and builds the credentials and
 * account context that look there. The store and the environment are shared pointers, passed on to
 * the credentials while the test goes on changing them through the public fields. The file helpers
 * write beneath the temporary HOME, so the real home folder is not touched.
 */
#pragma once
// Credentials for unit tests: an in-memory store and an environment whose HOME is a fresh
// temporary folder.
#include <filesystem>
#include <memory>
#include <string>

#include "fakes/map_environment.hpp"
#include "fakes/memory_secret_store.hpp"
#include "registration/account_context.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::testing {

struct CredentialsFixture {
  // Must stay declared before env, whose initializer reads home.path(); members are initialized in
  // declaration order.
  TempDir home;
  std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
  std::shared_ptr<MapEnvironment> env = std::make_shared<MapEnvironment>(
      std::map<std::string, std::string>{{"HOME", home.path().string()}});

  registration::Credentials creds() const { return registration::Credentials(store, env); }

  // Short bounds keep failing checks quick; a test may still change them on the returned copy.
  registration::AccountContext context(config::Settings settings = {}) const {
    registration::AccountContext ctx{creds(), std::move(settings)};
    ctx.http_timeout = std::chrono::milliseconds(2000);
    ctx.stt_silence = std::chrono::milliseconds(300);
    return ctx;
  }

  std::filesystem::path old_secrets_dir() const {
    return home.path() / ".local" / "share" / "app.murlowen.desktop" / "secrets";
  }
  void write_old_file(const std::string& name, const std::string& content) const {
    std::filesystem::create_directories(old_secrets_dir());
    write_file(old_secrets_dir() / name, content);
  }
  // `file` is a bare file name such as "upstage.env", and its content is NAME=value lines.
  void write_fallback(const std::string& file, const std::string& content) const {
    std::filesystem::create_directories(home.path() / ".config" / "secrets");
    write_file(home.path() / ".config" / "secrets" / file, content);
  }
};

}  // namespace murlowen::testing
