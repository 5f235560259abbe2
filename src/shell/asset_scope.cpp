/*
 * Turns an asset address into an open file inside one folder tree, and works out which bytes and
 * content type belong in the answer. path_of_uri cuts the path out of the address; open_asset
 * decodes it, finds its part below the tree and walks there. parse_range needs the size found at
 * opening, and read_part reads from the open descriptor, so the path is not resolved again. A
 * refusal comes back as a Lookup with a status and a reason.
 */
#include "shell/asset_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace murlowen::shell::asset {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The part of `file` below `root`, when `file` lies strictly inside it.
std::optional<std::filesystem::path> below(const std::filesystem::path& file,
                                           const std::filesystem::path& root) {
  // Compares whole components, so /a/audio2/x.wav is not taken to lie below /a/audio.
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *r) return std::nullopt;
  }
  std::filesystem::path rest;
  for (; f != file.end(); ++f) rest /= *f;
  if (rest.empty() || *rest.begin() == "..") return std::nullopt;
  return rest;
}

Lookup failed(Lookup::Status status, std::string reason) {
  Lookup out;
  out.status = status;
  out.reason = std::move(reason);
  return out;
}

// Why `name` in `folder` could not be opened, `error` being what the open said.
Lookup refusal_at(int folder, const std::filesystem::path& name, int error) {
  struct stat info {};
  // The error of the open cannot tell a link from a plain file standing where a folder is needed,
  // since both can give ENOTDIR. So the entry itself is examined, without following it.
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    return failed(Lookup::Status::Refused, "asset path is outside the allowed scope");
  }
  if (error == ENOENT) return failed(Lookup::Status::NotFound, "asset not found");
  if (error == ENOTDIR) return failed(Lookup::Status::NotFound, "asset is not a file");
  return failed(Lookup::Status::NotFound,
                std::string("asset cannot be read: ") + std::strerror(error));
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be there: for "%4" i + 2 is 2 and so is the size, so it is refused before
      // anything past the end is read.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so "%00" is caught as well as a raw NUL; either would cut the path
    // short once it is passed on as a C string.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::optional<std::string_view> path_of_uri(std::string_view uri) {
  const std::string_view prefix = "murlowen-asset://localhost/";
  if (uri.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  // For a missing mark find gives npos, the largest value, so min picks the earlier mark, or keeps
  // everything when there is neither. The slash after the host belongs to the prefix, so an
  // absolute path has to bring its own, as in "%2Fa.wav".
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  return rest;
}

Lookup open_asset(std::string_view encoded_path, const std::filesystem::path& scope_root) {
  const auto decoded = percent_decode(encoded_path);
  if (!decoded) return failed(Lookup::Status::Refused, "malformed asset address");
  const std::filesystem::path requested = std::filesystem::path(*decoded).lexically_normal();
  if (!requested.is_absolute())
    return failed(Lookup::Status::Refused, "asset path is not absolute");
  // The tree's own path may pass through links (a home folder elsewhere): it is the user's.
  util::UniqueFd folder(::open(scope_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return failed(Lookup::Status::NotFound, "asset not found");
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(scope_root, ec);
  auto rest = below(requested, scope_root.lexically_normal());
  // A tree reached through a link may be named by its real path too. If canonical failed, root is
  // empty and any path would count as below it, so ec has to be clear.
  if (!rest && !ec) rest = below(requested, root);
  if (!rest) return failed(Lookup::Status::Refused, "asset path is outside the allowed scope");

  // One step at a time from the tree's root, never through a link: whatever is renamed or
  // swapped meanwhile, what is opened lies inside the tree.
  const std::filesystem::path last = rest->filename();
  // For a/b/c.wav this opens a, then b, and leaves folder at b; for a file directly in the root it
  // does nothing.
  for (const auto& step : rest->parent_path()) {
    util::UniqueFd next(
        ::openat(folder.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return refusal_at(folder.get(), step, errno);
    folder = std::move(next);
  }
  // Not blocking: a FIFO opens at once instead of waiting for a writer, and is refused below.
  util::UniqueFd file(::openat(folder.get(), last.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return refusal_at(folder.get(), last, errno);
  struct stat info {};
  // Asks the open descriptor, not the path, so type and size belong to the very file that will be
  // read.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return failed(Lookup::Status::NotFound, "asset is not a file");
  }
  Lookup out;
  out.status = Lookup::Status::Ok;
  out.file = requested;
  out.fd = std::move(file);
  out.folder = std::move(folder);
  out.size = static_cast<std::uint64_t>(info.st_size);
  return out;
}

std::optional<platform::glib::Bytes> read_part(int fd, std::uint64_t first, std::uint64_t length) {
  auto* data = static_cast<char*>(g_malloc(length));
  std::uint64_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, data + got, length - got, static_cast<off_t>(first + got));
    if (n < 0 && errno == EINTR) continue;
    // 0 means the file ended early, for instance because it was truncated. The part is then given
    // up whole rather than returned short, and the buffer is freed here because no Bytes object
    // owns it yet.
    if (n <= 0) {
      g_free(data);
      return std::nullopt;
    }
    got += static_cast<std::uint64_t>(n);
  }
  return platform::glib::Bytes(g_bytes_new_take(data, length));
}

// With size 1000, "bytes=0-499" gives 0 to 499, "bytes=900-" gives 900 to 999 and "bytes=-200"
// gives 800 to 999. In a Whole result the range keeps its defaults, which do not describe the
// file, so kind must be looked at first.
RangeRequest parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  RangeRequest whole;
  if (!header) return whole;
  std::string_view h = *header;
  while (!h.empty() && std::isspace(static_cast<unsigned char>(h.front()))) h.remove_prefix(1);
  while (!h.empty() && std::isspace(static_cast<unsigned char>(h.back()))) h.remove_suffix(1);
  const std::string_view unit = "bytes=";
  if (h.substr(0, unit.size()) != unit) return whole;
  h.remove_prefix(unit.size());
  if (h.find(',') != std::string_view::npos) return whole;
  const auto dash = h.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view a = h.substr(0, dash);
  const std::string_view b = h.substr(dash + 1);

  RangeRequest out;
  out.kind = RangeRequest::Kind::Partial;
  if (a.empty()) {
    // The last n bytes.
    const auto n = parse_u64(b);
    if (!n) return whole;
    // An empty file has to stop here, or size - 1 below would wrap round.
    if (*n == 0 || size == 0) {
      out.kind = RangeRequest::Kind::Unsatisfiable;
      return out;
    }
    out.range.first = size - std::min(*n, size);
    out.range.last = size - 1;
    return out;
  }
  const auto first = parse_u64(a);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!b.empty()) {
    last = parse_u64(b);
    if (!last || *last < *first) return whole;
  }
  // Also catches size 0, so size - 1 cannot wrap below. An end past the file is cut back:
  // "bytes=900-5000" of 1000 bytes ends at 999.
  if (*first >= size) {
    out.kind = RangeRequest::Kind::Unsatisfiable;
    return out;
  }
  out.range.first = *first;
  out.range.last = last ? std::min(*last, size - 1) : size - 1;
  return out;
}

// The extension is lower-cased first, so a.WAV and a.wav get the same type; an unknown or missing
// one gets the generic binary type.
std::string content_type_for(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".opus" || ext == ".ogg" || ext == ".oga") return "audio/ogg";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".m4a") return "audio/mp4";
  if (ext == ".json") return "application/json";
  if (ext == ".txt" || ext == ".log") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace murlowen::shell::asset
