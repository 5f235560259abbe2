#pragma once
// The update manifest served at the updater's address, a JSON object:
//
//   {
//     "version": "0.2.8",                 required; a semantic version, a leading "v" allowed
//     "notes": "Markdown release notes",  optional text
//     "pub_date": "2026-03-01T09:00:00Z", optional text (RFC 3339), handed to the page as is
//     "min_version": "0.2.5",             optional text; read by the page: a running version
//                                         below it makes the update mandatory
//     "platforms": {                      required; one entry per platform key
//       "linux-x86_64": {
//         "url": "https://…/murlowen",    the package: the new `murlowen` program itself
//         "signature": "…"                Base64 of the package's .minisig file
//       }
//     }
//   }
//
// Other fields are kept in the raw JSON and otherwise ignored.
#include <optional>
#include <string>
#include <string_view>

#include "shell/plugins/updater/version.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen::shell::plugins::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;  // empty when the manifest gives none
};

struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<PlatformEntry> platform;  // the entry of the requested platform key
  util::OrderedJson raw;
};

util::Result<Manifest> parse_manifest(std::string_view text, std::string_view platform_key);

// The platform key of this build: "linux-x86_64" on 64-bit x86.
std::string_view platform_key();

}  // namespace murlowen::shell::plugins::updater
