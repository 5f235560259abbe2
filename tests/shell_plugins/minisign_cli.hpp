/*
 * Runs an installed `minisign` to produce real signatures, and converts between raw bytes, Base64
 * and the line layout of its text files. sign_file builds the argument list, run_minisign finds
 * the program and runs it with empty input, and the result is read back from beside the signed
 * file. Tests take such a text apart with line_of and unbase64, change the bytes, and put it
 * together again with base64 and with_line; both line helpers count from zero.
 */
#pragma once
// The real minisign program, for making keys and signatures in tests.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"

namespace murlowen::testing {

// Tries the PATH entries from left to right and answers the first path that exists, or an empty
// path if none does.
inline std::filesystem::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // With "/a:" the last round has start == size == 3, which substr still accepts, so an empty last
  // entry is tried too.
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const auto candidate =
        std::filesystem::path(dirs.substr(start, end == std::string::npos ? end : end - start)) /
        name;
    if (std::filesystem::exists(candidate)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

inline void run_minisign(std::vector<std::string> args) {
  const auto program = find_program("minisign");
  ASSERT_FALSE(program.empty()) << "minisign is not installed";
  std::string out, err;
  ChildOptions options;
  options.args = std::move(args);
  const int status = run_program(program, options, "", &out, &err);
  // A failed ASSERT leaves this function only; the calling test is marked failed but runs on.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << err;
}

inline std::string base64(const std::string& bytes) {
  if (sodium_init() < 0) return {};
  // The length macro counts the terminating zero: 3 bytes need 4 characters, so the buffer has 5.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

inline std::string unbase64(const std::string& text) {
  if (sodium_init() < 0) return {};
  // Decoding never lengthens the text, so its own size is room enough.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(length);
  return out;
}

// The test signing key pair (its public half is also the built-in key until release keys exist).
inline std::filesystem::path fixture_secret_key() {
  return source_dir() / "tests" / "fixtures" / "updater" / "murlowen-update.key";
}
// Base64 of the pair's public-key file, the form the updater's setting takes.
inline std::string fixture_public_key() {
  return base64(read_file(source_dir() / "tests" / "fixtures" / "updater" / "murlowen-update.pub"));
}

// Signs `file` and answers the .minisig text; `legacy` makes an "Ed" signature of the whole file.
inline std::string sign_file(const std::filesystem::path& file, const std::filesystem::path& key,
                             bool legacy = false, const std::string& comment = "murlowen test") {
  const auto sig = file.string() + ".minisig";
  std::vector<std::string> args = {"-S", "-s", key.string(), "-m",   file.string(),
                                   "-x", sig,  "-t",         comment};
  if (legacy) args.push_back("-l");
  run_minisign(args);
  return read_file(sig);
}

// Replaces one line of a .minisig text.
inline std::string with_line(const std::string& minisig, int index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline adds no empty line, because start then equals the size.
  while (start < minisig.size()) {
    const auto end = minisig.find('\n', start);
    lines.push_back(minisig.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // at() throws when the text has no such line.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

inline std::string line_of(const std::string& minisig, int index) {
  std::size_t start = 0;
  // The text must hold at least `index` newlines.
  for (int i = 0; i < index; ++i) start = minisig.find('\n', start) + 1;
  return minisig.substr(start, minisig.find('\n', start) - start);
}

}  // namespace murlowen::testing
