/*
 * Keeps named secrets in the credential store and falls back on plain files left by earlier
 * installations. load asks the store first and reads the old file only when the store has no item,
 * so an item hides the file even when its value is empty. save writes to the store alone. clear
 * removes both, because a file left behind would be found by the next load.
 */
#include "registration/secrets.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <variant>

#include "config.hpp"
#include "util/text.hpp"

namespace murlowen::registration::secrets {
namespace {

// Line ends go before the test for emptiness, so "\r\n" counts as absent, while "key \n" gives
// "key " with its space kept.
std::optional<std::string> present(std::string_view value) {
  const std::string_view stripped = strip_line_ends(value);
  if (stripped.empty()) return std::nullopt;
  return std::string(stripped);
}

// Missing lets load report an absent value; Failed makes it report an error.
enum class FileRead { Missing, Failed };

// The whole file, or why not.
std::variant<std::string, FileRead> read_old_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Tested before `ec`, which may be set for a missing path as well; the other order would turn an
  // absent file into a failure.
  if (status.type() == std::filesystem::file_type::not_found) return FileRead::Missing;
  // Something other than a regular file under this name, such as a folder, is a failure and not an
  // absence.
  if (ec || status.type() != std::filesystem::file_type::regular) return FileRead::Failed;
  std::ifstream in(path, std::ios::binary);
  if (!in) return FileRead::Failed;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return FileRead::Failed;
  return text;
}

}  // namespace

std::string_view strip_line_ends(std::string_view value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  return value;
}

util::Result<std::filesystem::path> secrets_dir(const Environment& env) {
  const auto home = env.get("HOME");
  if (!home) return util::Error("HOME not set");
  // The data folder the desktop gives the application, built from HOME directly.
  return std::filesystem::path(*home) / ".local" / "share" / config::kAppIdentifier / "secrets";
}

util::Result<std::optional<std::string>> load(const Credentials& creds, std::string_view name) {
  auto item = creds.store().lookup(name);
  if (!item) {
    return std::move(item).error().context(fmt::format("secret load failed for {}", name));
  }
  if (item->has_value()) {
    // Unreadable data is an error and not an absence; otherwise machine_id_hash would take it for
    // a first use and replace the stored identifier.
    if (!util::is_valid_utf8(**item)) {
      return util::Error("credential data is not UTF-8")
          .context(fmt::format("secret load failed for {}", name));
    }
    return present(**item);
  }
  // HOME is needed only from here on, so a value held by the store loads without it.
  auto dir = secrets_dir(creds.env());
  if (!dir) return std::move(dir).error();
  auto read = read_old_file(*dir / std::string(name));
  if (const auto* failure = std::get_if<FileRead>(&read)) {
    if (*failure == FileRead::Missing) return std::optional<std::string>();
    return util::Error("old secret file unreadable")
        .context(fmt::format("secret load failed for {}", name));
  }
  const std::string& text = std::get<std::string>(read);
  if (!util::is_valid_utf8(text)) {
    return util::Error("old secret file is not UTF-8")
        .context(fmt::format("secret load failed for {}", name));
  }
  return present(text);
}

util::Result<void> save(const Credentials& creds, std::string_view name, std::string_view value) {
  return creds.store().store(name, value).context(fmt::format("secret save failed for {}", name));
}

util::Result<void> clear(const Credentials& creds, std::string_view name) {
  // The store goes first. If it fails, the old file is still in place and a repeated clear can
  // deal with both.
  if (auto removed = creds.store().remove(name); !removed) {
    return std::move(removed).context(fmt::format("secret clear failed for {}", name));
  }
  auto dir = secrets_dir(creds.env());
  if (!dir) return std::move(dir).error();
  std::error_code ec;
  std::filesystem::remove(*dir / std::string(name), ec);
  // A file that is not there counts as cleared. Other errors, such as a denied permission, are
  // reported because the old secret may still be on the disk.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return util::Error(ec.message()).context(fmt::format("secret clear failed for {}", name));
  }
  return {};
}

util::Result<std::optional<std::string>> load(std::string_view name) {
  return load(Credentials::system(), name);
}
util::Result<void> save(std::string_view name, std::string_view value) {
  return save(Credentials::system(), name, value);
}
util::Result<void> clear(std::string_view name) {
  return clear(Credentials::system(), name);
}

}  // namespace murlowen::registration::secrets
