/*
 * Checks the update manifest's JSON field by field and copies what the updater needs into a
 * `Manifest`, keeping the whole document in `raw`. The first field that does not fit ends the
 * parse with an error naming it. `platform_key` supplies the name under which a build finds its
 * package.
 */
#include "shell/plugins/updater/manifest.hpp"

#include <fmt/format.h>

namespace murlowen::shell::plugins::updater {
namespace {

// There are two layers: the `Result` fails only on a wrong type, while the optional inside is
// empty for a missing or null field. Thus "notes": null succeeds with no text, and "notes": 5 is
// an error.
util::Result<std::optional<std::string>> optional_text(const util::OrderedJson& object,
                                                       const char* field) {
  const auto it = object.find(field);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return util::Error(fmt::format("the update manifest's `{}` is not text", field));
  }
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

// Chosen when compiling, so it names the build and not the machine: a 32-bit x86 build on a 64-bit
// system still answers "linux-i686".
std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

util::Result<Manifest> parse_manifest(std::string_view text, std::string_view key) {
  auto parsed = util::parse_ordered_json(text);
  if (!parsed) {
    return util::Error(
        fmt::format("the update manifest is not valid JSON: {}", parsed.error().message()));
  }
  Manifest m;
  m.raw = std::move(*parsed);
  if (!m.raw.is_object()) return util::Error("the update manifest is not a JSON object");

  const auto version = m.raw.find("version");
  if (version == m.raw.end() || !version->is_string()) {
    return util::Error("the update manifest has no version");
  }
  auto v = parse_version(version->get<std::string>());
  if (!v) {
    return util::Error(fmt::format("the update manifest's version \"{}\" is not a valid version",
                                   version->get<std::string>()));
  }
  m.version = std::move(*v);

  auto notes = optional_text(m.raw, "notes");
  // Tests the `Result`, not the optional; a manifest without notes passes.
  if (!notes) return std::move(notes).error();
  m.notes = std::move(*notes);
  auto date = optional_text(m.raw, "pub_date");
  if (!date) return std::move(date).error();
  m.pub_date = std::move(*date);

  const auto platforms = m.raw.find("platforms");
  if (platforms == m.raw.end() || !platforms->is_object()) {
    return util::Error("the update manifest has no `platforms` object");
  }
  const auto entry = platforms->find(std::string(key));
  // No entry for this platform is not an error here: `platform` stays empty, and
  // `UpdaterPlugin::check` objects only if the version is newer. An entry that is present but
  // malformed does fail the parse, whatever the version.
  if (entry == platforms->end()) return m;
  if (!entry->is_object()) {
    return util::Error(fmt::format("the update manifest's entry for {} is not an object", key));
  }
  const auto url = entry->find("url");
  if (url == entry->end() || !url->is_string()) {
    return util::Error(fmt::format("the update manifest's entry for {} has no `url`", key));
  }
  const std::string address = url->get<std::string>();
  if (!address.starts_with("https://") && !address.starts_with("http://")) {
    return util::Error(
        fmt::format("the update package address \"{}\" is not an http(s) address", address));
  }
  PlatformEntry p{address, ""};
  // A missing or null signature leaves the empty string, which `UpdaterPlugin::check` refuses for
  // a newer version.
  if (const auto sig = entry->find("signature"); sig != entry->end() && !sig->is_null()) {
    if (!sig->is_string()) {
      return util::Error(fmt::format("the update manifest's signature for {} is not text", key));
    }
    p.signature = sig->get<std::string>();
  }
  m.platform = std::move(p);
  return m;
}

}  // namespace murlowen::shell::plugins::updater
