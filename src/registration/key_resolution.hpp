#pragma once
// Finding a key: the secrets store, then the environment variable of the same name, then the
// user's fallback key file under ~/.config/secrets. Log lines name the key and the source only.
#include <optional>
#include <string>
#include <string_view>

#include "registration/credentials.hpp"
#include "util/result.hpp"

namespace murlowen {

enum class KeySource { Keychain, Env, File };

struct LocatedKey {
  KeySource source;
  std::string value;
};

// Where a key is found and its value, in lookup order. Store errors count as absent. With
// `log_hits`, the store and environment hits write their "[secrets]" line (the file reader
// always writes its own).
// The same, but a keyring that stands in the way (locked, not answering) while neither the
// environment nor a file has the key is that error rather than "absent".
util::Result<std::optional<LocatedKey>> find_key(const registration::Credentials& creds,
                                                 std::string_view name, bool log_hits);

std::optional<LocatedKey> locate_key(const registration::Credentials& creds, std::string_view name,
                                     bool log_hits);

std::optional<std::string> resolve_key(const registration::Credentials& creds,
                                       std::string_view name);
std::optional<std::string> resolve_key(std::string_view name);

// The fallback key file of the three user-facing names.
std::optional<std::string> load_secret_file(const registration::Environment& env,
                                            std::string_view name);
std::optional<std::string> load_secret_file(std::string_view name);

// The value a fallback file's text gives `name` (the file grammar without the disk).
std::optional<std::string> parse_secret_file(std::string_view text, std::string_view name);

// The fallback file's name for a key name, or nothing.
std::optional<std::string_view> secret_file_name(std::string_view name);

}  // namespace murlowen
