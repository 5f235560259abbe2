/*
 * Turns Base64 text into a key or a signature and checks content against them. The two parsers
 * decode the outer Base64 into a small text file, pick its lines and decode those again into
 * fixed-size fields. Both verifiers compare key ids first, choose between the content and its hash
 * by the `prehashed` flag, and hand the chosen bytes to one shared last step, which checks the
 * content's signature before the one that covers the comment. Failures come back as error results,
 * except that a libsodium that cannot start throws.
 */
#include "shell/plugins/updater/minisign.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace murlowen::shell::plugins::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  // sodium_init is idempotent and safe from any thread.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  ensure_sodium();
  // Four characters carry three bytes; the added 3 leaves room for an incomplete group. 10
  // characters give 10 / 4 * 3 + 3 = 9 bytes of room.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Whitespace is skipped, so wrapped text decodes. Given `end`, the decoder may stop at a foreign
  // character and still report success, so `end` must have reached the end of the input; otherwise
  // a valid beginning with anything behind it would pass.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The views point into `text`, whose owner must outlive them. A final newline adds no line:
// "a\nb\n" gives two, while "a\n\nb" gives three with an empty one in the middle.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto at = text.find('\n');
    std::string_view line = text.substr(0, at);
    // Without this, a file with CRLF endings would carry a carriage return into the trusted
    // comment and so into the bytes that `finish` checks.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

std::string_view as_text(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& key_id) {
  // Stored little-endian, printed as one 64-bit number.
  std::string out;
  // Bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

util::Result<PublicKey> parse_public_key(std::string_view base64_file) {
  const auto file = decode_base64(base64_file);
  if (!file) return util::Error("the public key is not Base64 text");
  std::optional<std::string_view> key_line;
  for (const auto line : lines_of(as_text(*file))) {
    // The first line that is neither empty nor an untrusted comment is taken as the key, so a file
    // with the key line alone parses too.
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    key_line = line;
    break;
  }
  if (!key_line) return util::Error("the public key file holds no key line");
  const auto key = decode_base64(*key_line);
  // 42 bytes are a 2-byte tag, an 8-byte key id and a 32-byte key. The size is tested before the
  // tag is read, so a short decode is never indexed.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return util::Error("the public key is not a minisign Ed25519 key");
  }
  PublicKey out;
  std::copy_n(key->begin() + 2, 8, out.key_id.begin());
  std::copy_n(key->begin() + 10, 32, out.key.begin());
  return out;
}

util::Result<Signature> parse_signature(std::string_view base64_file) {
  // Blank text decodes to zero bytes without an error, so it is caught here to get a message of
  // its own.
  if (base64_file.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return util::Error("the signature is empty");
  }
  const auto file = decode_base64(base64_file);
  if (!file) return util::Error("the signature is not Base64 text");
  const auto lines = lines_of(as_text(*file));
  // Lines are taken by position, and the count is tested first so that the indexes up to 3 hold.
  // Lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return util::Error("the signature is not a minisign signature file");
  }
  const auto sig = decode_base64(lines[1]);
  // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) {
    return util::Error("the signature line is not a minisign Ed25519 signature");
  }
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) {
    return util::Error("the signature's global signature is malformed");
  }
  Signature out;
  out.prehashed = (*sig)[1] == 'D';
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  // Only the prefix is cut. Other spaces in the line stay, because the global signature covers the
  // comment byte for byte.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  return out;
}

namespace {

util::Result<void> check_key_id(const PublicKey& key, const Signature& signature) {
  // Equal ids prove nothing by themselves; this test lets a different key fail with a message that
  // names both ids, and the signature check still decides.
  if (key.key_id != signature.key_id) {
    return util::Error(
        fmt::format("the signature was made with key {}, not with the trusted key {}",
                    key_id_text(signature.key_id), key_id_text(key.key_id)));
  }
  return {};
}

// `signed_bytes` must already be what the signature's kind covers, the content or its hash; this
// function cannot tell them apart.
util::Result<void> finish(const PublicKey& key, const Signature& signature,
                          const unsigned char* signed_bytes, std::size_t length) {
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, length,
                                  key.key.data()) != 0) {
    return util::Error("the signature does not match the content");
  }
  // The comment follows the signature directly, with no separator: a 20-byte comment gives 64 + 20
  // = 84 bytes to check.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return util::Error("the signature's trusted comment does not match its global signature");
  }
  return {};
}

}  // namespace

util::Result<void> verify(const PublicKey& key, const Signature& signature,
                          std::string_view message) {
  ensure_sodium();
  if (auto r = check_key_id(key, signature); !r) return r;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  if (!signature.prehashed) return finish(key, signature, bytes, message.size());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  // No key is used and the full 64 bytes are asked for. The output length is part of the BLAKE2b
  // computation, so a shorter hash would be a different one, not a prefix.
  crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
  return finish(key, signature, hash.data(), hash.size());
}

util::Result<void> verify_file(const PublicKey& key, const Signature& signature,
                               const std::filesystem::path& file) {
  ensure_sodium();
  if (auto r = check_key_id(key, signature); !r) return r;
  std::ifstream in(file, std::ios::binary);
  if (!in) return util::Error(fmt::format("cannot read {}", file.string()));
  if (!signature.prehashed) {
    // This kind is checked over the content in one piece, so the whole file is held in memory; the
    // prehashed kind below needs only a 64 KiB buffer.
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return util::Error(fmt::format("cannot read {}", file.string()));
    return finish(key, signature, reinterpret_cast<const unsigned char*>(content.data()),
                  content.size());
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // A short last read sets the fail state, yet its bytes are content and are hashed before the
  // condition is tested again. A file of 100,000 bytes is hashed as 65,536 and then 34,464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(got));
    }
  }
  // The loop ends on end of file and on a read error alike; only the second sets `bad`, and a hash
  // of part of the file must not go on to the check.
  if (in.bad()) return util::Error(fmt::format("cannot read {}", file.string()));
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return finish(key, signature, hash.data(), hash.size());
}

}  // namespace murlowen::shell::plugins::minisign
