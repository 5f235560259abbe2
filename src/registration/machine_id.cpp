/*
 * Hands callers the SHA-256 digest of a stored UUID, making the UUID on first use. machine_id_hash
 * asks the secrets module first; when nothing is stored it draws a UUID, saves it and only then
 * hashes it, so a digest is returned only for an identifier that the store has accepted. A failed
 * load ends the call with an error and does not lead to a new identifier.
 */
#include "registration/machine_id.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "registration/key_names.hpp"
#include "registration/secrets.hpp"

namespace murlowen::registration {
namespace {

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half of the byte goes first, so 0x4F becomes "4f".
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    throw std::runtime_error("no cryptographic random bytes available");
  }
  // Only the upper four bits are replaced: 0xA7 becomes 0x47, so the third group starts with 4.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10: 0xFF turns into 0xBF, so the fourth group starts with 8, 9, a or
  // b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string h = hex(b.data(), b.size());
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4),
                     h.substr(16, 4), h.substr(20));
}

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  return hex(digest.data(), size);
}

util::Result<std::string> machine_id_hash(const Credentials& creds) {
  auto stored = secrets::load(creds, kMachineIdKey);
  if (!stored) return std::move(stored).error();
  if (stored->has_value()) return sha256_hex(**stored);
  const std::string id = new_uuid_v4();
  if (auto saved = secrets::save(creds, kMachineIdKey, id); !saved) {
    return std::move(saved).error();
  }
  return sha256_hex(id);
}

}  // namespace murlowen::registration
