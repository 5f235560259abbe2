#pragma once
// The asset protocol's rules, free of any window code: which local file an asset address names,
// whether it lies inside the allowed tree, opening it safely, and which bytes a Range header asks
// for.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/glib_handles.hpp"
#include "util/unique_fd.hpp"

namespace murlowen::shell::asset {

inline constexpr const char* kScheme = "murlowen-asset";

// Percent-decodes `text`; nothing when an escape is malformed or the result holds a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

struct Lookup {
  enum class Status { Ok, Refused, NotFound };
  Status status = Status::Refused;
  std::filesystem::path file;  // the file's path when Ok
  util::UniqueFd fd;           // the file, opened for reading, when Ok
  util::UniqueFd folder;       // the folder holding it, when Ok
  std::uint64_t size = 0;      // its size when it was opened
  std::string reason;          // the answer's text otherwise
};

// Opens the file that the path part of an asset address names (everything after
// "murlowen-asset://localhost/", without query or fragment), inside the allowed tree `scope_root`
// ($APPDATA/audio) only. The path is decoded and must be absolute; its part below the tree is
// opened one folder at a time from the tree's root without following any link, and without
// blocking, so a link or a FIFO swapped in at any moment is refused rather than followed, and
// what was checked is what is served. Only regular files are served.
Lookup open_asset(std::string_view encoded_path, const std::filesystem::path& scope_root);

// `length` bytes of the file `fd` from `first`; nothing when it no longer holds them.
std::optional<platform::glib::Bytes> read_part(int fd, std::uint64_t first, std::uint64_t length);

// The part of an asset address that names the file: after the authority, before '?' or '#'.
std::optional<std::string_view> path_of_uri(std::string_view uri);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

struct RangeRequest {
  enum class Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Whole;
  ByteRange range;
};

// Reads a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") for a file of `size` bytes. A
// header that is absent, malformed or asks for several ranges gets the whole file.
RangeRequest parse_range(std::optional<std::string_view> header, std::uint64_t size);

// The content type of an asset by its extension.
std::string content_type_for(const std::filesystem::path& file);

}  // namespace murlowen::shell::asset
