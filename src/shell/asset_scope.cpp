#include "shell/asset_scope.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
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

bool is_inside(const std::filesystem::path& file, const std::filesystem::path& root) {
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *r) return false;
  }
  return f != file.end();
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::optional<std::string_view> path_of_uri(std::string_view uri) {
  const std::string_view prefix = "murlowen-asset://localhost/";
  if (uri.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
  return rest;
}

Lookup resolve(std::string_view encoded_path, const std::filesystem::path& scope_root) {
  Lookup out;
  const auto decoded = percent_decode(encoded_path);
  if (!decoded) {
    out.reason = "malformed asset address";
    return out;
  }
  const std::filesystem::path requested(*decoded);
  if (!requested.is_absolute()) {
    out.reason = "asset path is not absolute";
    return out;
  }
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(scope_root, ec);
  if (ec) {
    out.status = Lookup::Status::NotFound;
    out.reason = "asset not found";
    return out;
  }
  // canonical() resolves "..", "." and every symbolic link on the way, so the check below sees
  // the file that would really be opened.
  const std::filesystem::path file = std::filesystem::canonical(requested, ec);
  if (ec) {
    // Only admit that a file is missing when the request itself lies inside the tree.
    const std::filesystem::path lexical = requested.lexically_normal();
    out.status = is_inside(lexical, scope_root.lexically_normal()) || is_inside(lexical, root)
                     ? Lookup::Status::NotFound
                     : Lookup::Status::Refused;
    out.reason = out.status == Lookup::Status::NotFound ? "asset not found"
                                                        : "asset path is outside the allowed scope";
    return out;
  }
  if (!is_inside(file, root)) {
    out.reason = "asset path is outside the allowed scope";
    return out;
  }
  if (!std::filesystem::is_regular_file(file, ec)) {
    out.status = Lookup::Status::NotFound;
    out.reason = "asset is not a file";
    return out;
  }
  out.status = Lookup::Status::Ok;
  out.file = file;
  return out;
}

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
  if (*first >= size) {
    out.kind = RangeRequest::Kind::Unsatisfiable;
    return out;
  }
  out.range.first = *first;
  out.range.last = last ? std::min(*last, size - 1) : size - 1;
  return out;
}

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
