#pragma once
// Verification of minisign signatures with libsodium. Both signature kinds are read: "Ed" signs
// the file itself, "ED" signs its 64-byte BLAKE2b hash. The global signature, over the signature
// and its trusted comment, must hold as well, so the comment cannot be swapped.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace murlowen::shell::plugins::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// `base64_file`: Base64 of a public-key file (an untrusted comment line and the key line).
util::Result<PublicKey> parse_public_key(std::string_view base64_file);

// `base64_file`: Base64 of a .minisig file, as update manifests carry it.
util::Result<Signature> parse_signature(std::string_view base64_file);

// The key id as minisign prints it (16 hexadecimal digits).
std::string key_id_text(const std::array<unsigned char, 8>& key_id);

// Succeeds only when `signature` was made by `key` over exactly `message`.
util::Result<void> verify(const PublicKey& key, const Signature& signature,
                          std::string_view message);

// The same over a file's content.
util::Result<void> verify_file(const PublicKey& key, const Signature& signature,
                               const std::filesystem::path& file);

}  // namespace murlowen::shell::plugins::minisign
