#pragma once
// The secrets store: one credential-store item per key name, plus the plain files that earlier
// installations kept in the data folder's `secrets` folder (still read, removed on clear, never
// written). Values come back without trailing CR/LF; an empty value counts as absent.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "registration/credentials.hpp"
#include "util/result.hpp"

namespace murlowen::registration::secrets {

util::Result<std::optional<std::string>> load(const Credentials& creds, std::string_view name);
util::Result<void> save(const Credentials& creds, std::string_view name, std::string_view value);
util::Result<void> clear(const Credentials& creds, std::string_view name);
// $HOME/.local/share/<application identifier>/secrets, or "HOME not set".
util::Result<std::filesystem::path> secrets_dir(const Environment& env);

// The same, on the system's credential store and environment.
util::Result<std::optional<std::string>> load(std::string_view name);
util::Result<void> save(std::string_view name, std::string_view value);
util::Result<void> clear(std::string_view name);

// Removes every trailing carriage return and line feed.
std::string_view strip_line_ends(std::string_view value);

}  // namespace murlowen::registration::secrets
