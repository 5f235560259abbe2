#pragma once
// The installation's machine identifier: a random UUID kept in the secrets store, created on
// first use. Only its SHA-256 digest ever leaves the computer.
#include <string>
#include <string_view>

#include "registration/credentials.hpp"
#include "util/result.hpp"

namespace murlowen::registration {

// A fresh version-4 UUID from the system's cryptographic random source, lowercase, hyphenated.
std::string new_uuid_v4();

// Lowercase hexadecimal SHA-256 of the text's bytes.
std::string sha256_hex(std::string_view text);

// The digest of the stored identifier, creating and storing one when there is none.
util::Result<std::string> machine_id_hash(const Credentials& creds);

}  // namespace murlowen::registration
