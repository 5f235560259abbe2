/*
 * Searches the possible sources of a key in turn and stops at the first hit. find_key holds back a
 * store error until the environment and the file have both missed, so a failing keyring does not
 * hide a key kept elsewhere. locate_key turns the remaining error into "absent", and resolve_key
 * reduces the result to the value. The file source maps the key name to a file under HOME, reads
 * it whole and parses it line by line.
 */
#include "registration/key_resolution.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "registration/key_names.hpp"
#include "registration/keyring_errors.hpp"
#include "registration/secrets.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/unicode_trim.hpp"

namespace murlowen {
namespace {

using util::trim_unicode;

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code form reports a missing or unreachable path as false instead of throwing;
  // directories are refused too.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error or a single invalid sequence discards the whole text, so the parser sees complete
  // UTF-8 only.
  if (in.bad() || !util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string_view> secret_file_name(std::string_view name) {
  if (name == kRelayTokenKey) return "murlowen-relay.env";
  if (name == kLlmKey) return "upstage.env";
  if (name == kSttKey) return "soniox.env";
  // Other names, the machine identifier among them, have no file fallback.
  return std::nullopt;
}

std::optional<std::string> parse_secret_file(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline leaves nothing behind, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    // Trimming first removes indentation and the carriage return of CRLF files, so the prefix test
    // below sees the start of the text. For the name KEY, the line `  export KEY = "a=b"` yields
    // a=b.
    line = trim_unicode(line);
    constexpr std::string_view kExport = "export ";
    while (line.starts_with(kExport)) line.remove_prefix(kExport.size());
    // Only the first equals sign splits the line, so a value may contain more of them.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim_unicode(line.substr(0, eq)) != name) continue;
    // Trimming happens before the quotes come off, so spaces inside quotes are kept. Quotes need
    // not pair up: every leading and trailing one of either kind is removed.
    std::string_view value = trim_unicode(line.substr(eq + 1));
    while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
    // An empty assignment does not end the search; a later line for the same name can still supply
    // the value.
    if (value.empty()) continue;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> load_secret_file(const registration::Environment& env,
                                            std::string_view name) {
  const auto file = secret_file_name(name);
  if (!file) return std::nullopt;
  const auto home = env.get("HOME");
  if (!home) return std::nullopt;
  const std::filesystem::path path =
      std::filesystem::path(*home) / ".config" / "secrets" / std::string(*file);
  const auto text = read_text_file(path);
  if (!text) return std::nullopt;
  auto value = parse_secret_file(*text, name);
  if (value) {
    util::log_out(
        fmt::format("[secrets] {} resolved from file fallback ({})", name, path.string()));
  }
  return value;
}

std::optional<std::string> load_secret_file(std::string_view name) {
  return load_secret_file(registration::ProcessEnvironment(), name);
}

util::Result<std::optional<LocatedKey>> find_key(const registration::Credentials& creds,
                                                 std::string_view name, bool log_hits) {
  // A failure is kept in stored, not returned yet, because the later sources may still have the
  // key.
  auto stored = registration::secrets::load(creds, name);
  if (stored && stored->has_value()) {
    if (log_hits) {
      util::log_out(fmt::format("[secrets] {} resolved from app-data store", name));
    }
    return std::optional<LocatedKey>(LocatedKey{KeySource::Keychain, std::move(**stored)});
  }
  // A variable that is set but empty counts as missing, so the file is still tried.
  if (auto var = creds.env().get(name); var && !var->empty()) {
    if (log_hits) util::log_out(fmt::format("[secrets] {} resolved from ENV", name));
    return std::optional<LocatedKey>(LocatedKey{KeySource::Env, std::move(*var)});
  }
  if (auto from_file = load_secret_file(creds.env(), name)) {
    return std::optional<LocatedKey>(LocatedKey{KeySource::File, std::move(*from_file)});
  }
  // Only an unavailable keyring is reported; other store errors fall through to "absent".
  if (!stored && registration::keyring_unavailable(stored.error())) {
    return std::move(stored).error();
  }
  return std::optional<LocatedKey>();
}

std::optional<LocatedKey> locate_key(const registration::Credentials& creds, std::string_view name,
                                     bool log_hits) {
  auto found = find_key(creds, name, log_hits);
  // Callers of this form cannot tell an unavailable keyring from a missing key; find_key keeps
  // that difference.
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::optional<std::string> resolve_key(const registration::Credentials& creds,
                                       std::string_view name) {
  auto located = locate_key(creds, name, true);
  if (!located) return std::nullopt;
  return std::move(located->value);
}

std::optional<std::string> resolve_key(std::string_view name) {
  return resolve_key(registration::Credentials::system(), name);
}

}  // namespace murlowen
