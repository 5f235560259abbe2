#include "shell/media_server.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>

#include "platform/glib_handles.hpp"
#include "shell/asset_scope.hpp"

namespace murlowen::shell {
namespace {

namespace glib = platform::glib;

constexpr std::size_t kSecretBytes = 32;
// Threads reading at once; more requests wait their turn, plain reads beside a long join.
constexpr std::size_t kReaders = 4;

util::Result<std::string> draw_secret() {
  std::array<unsigned char, kSecretBytes> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return util::make_error(std::strerror(errno)).context("media server secret");
    }
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (const unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// Compares without stopping at the first difference, so timing tells nothing about the secret.
bool same_secret(std::string_view given, const std::string& secret) {
  if (given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return diff == 0;
}

http::Response refuse(unsigned status, std::string_view text) {
  return http::text_response(status, text);
}

// Whether the decoded path climbs out through "..", which no address of ours ever does.
bool climbs(std::string_view encoded) {
  const auto decoded = asset::percent_decode(encoded);
  if (!decoded) return true;
  const std::string_view path = *decoded;
  return path == ".." || path.rfind("../", 0) == 0 || path.find("/../") != std::string_view::npos ||
         (path.size() >= 3 && path.substr(path.size() - 3) == "/..");
}

// Whether the query ("a=1&b=2") holds `param` ("name=value") as one of its parts.
bool has_query_flag(std::string_view query, std::string_view param) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    if (query.substr(0, amp) == param) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

// The names, sizes and times of the files in `folder`: a segment added, removed or written again
// changes it, and the recording joined from them with it.
std::string files_in(const std::filesystem::path& folder) {
  std::string listed;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code entry_ec;
    const auto size = entry.file_size(entry_ec);
    const auto time = entry.last_write_time(entry_ec);
    listed += fmt::format("{}:{}:{}\n", entry.path().filename().string(), entry_ec ? 0 : size,
                          time.time_since_epoch().count());
  }
  return listed;
}

// The answer for a file of `size` bytes whose asked part `read` gives.
template <typename Read>
http::Response ranged(std::uint64_t size, const std::optional<std::string>& range_text,
                      const std::filesystem::path& file, Read&& read) {
  const asset::RangeRequest range = asset::parse_range(range_text, size);
  if (range.kind == asset::RangeRequest::Kind::Unsatisfiable) {
    http::Response response = refuse(416, "range not satisfiable");
    response.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    return response;
  }
  http::Response response;
  response.headers.emplace_back("Accept-Ranges", "bytes");
  response.headers.emplace_back("Content-Type", asset::content_type_for(file));
  std::uint64_t first = 0;
  std::uint64_t length = size;
  if (range.kind == asset::RangeRequest::Kind::Partial) {
    first = range.range.first;
    length = range.range.length();
    response.status = 206;
    response.headers.emplace_back("Content-Range",
                                  fmt::format("bytes {}-{}/{}", first, first + length - 1, size));
  }
  std::optional<glib::Bytes> part = read(first, length);
  if (!part) return refuse(500, "asset cannot be read");
  response.body = std::move(*part);
  return response;
}

}  // namespace

// What the reading threads share: the join and the recordings joined lately.
struct MediaServer::Recordings {
  JoinRecording join;

  struct Joined {
    std::filesystem::path segment;
    std::string files;  // what the folder held when it was joined
    glib::Bytes bytes;
  };
  // A meeting's two players: the last two recordings joined.
  static constexpr std::size_t kKept = 2;
  std::mutex mutex;
  std::deque<Joined> joined;

  // The answer to a request for `encoded` below `scope`, read from the disk.
  http::Response read(const std::filesystem::path& scope, std::string_view encoded, bool whole,
                      const std::optional<std::string>& range) {
    asset::Lookup lookup = asset::open_asset(encoded, scope);
    if (lookup.status != asset::Lookup::Status::Ok) {
      return refuse(lookup.status == asset::Lookup::Status::NotFound ? 404 : 403, lookup.reason);
    }
    if (!whole) {
      return ranged(lookup.size, range, lookup.file,
                    [&](std::uint64_t first, std::uint64_t length) {
                      return asset::read_part(lookup.fd.get(), first, length);
                    });
    }
    // "?joined=1" on a segment's address: its recording whose join failed (a full disk), played
    // whole from all its segments joined in memory.
    if (!join) return refuse(501, "recordings are not joined here");
    auto made = joined_recording(lookup);
    if (!made) return refuse(500, made.error().chain());
    const glib::Bytes& bytes = *made;
    return ranged(
        g_bytes_get_size(bytes.get()), range, lookup.file,
        [&](std::uint64_t first, std::uint64_t length) {
          return std::optional<glib::Bytes>(g_bytes_new_from_bytes(bytes.get(), first, length));
        });
  }

  // The recording of the opened segment, joined once and then served from memory: the player
  // reads it in many ranges, and each would otherwise join the whole recording again.
  util::Result<glib::Bytes> joined_recording(const asset::Lookup& segment) {
    // The folder that was opened, whatever is renamed in its place meanwhile.
    const std::filesystem::path folder = fmt::format("/proc/self/fd/{}", segment.folder.get());
    const std::string files = files_in(folder);
    {
      const std::lock_guard lock(mutex);
      for (const Joined& kept : joined) {
        if (kept.segment == segment.file && kept.files == files) {
          return glib::Bytes(g_bytes_ref(kept.bytes.get()));
        }
      }
    }
    auto memory = join(folder / segment.file.filename());
    if (!memory) return std::move(memory).error();
    glib::OwnedError error;
    const glib::Owned<GMappedFile, g_mapped_file_unref> mapped(
        g_mapped_file_new_from_fd(memory->get(), FALSE, error.out()));
    if (!mapped) return util::make_error(error.message()).context("join in memory");
    glib::Bytes bytes(g_mapped_file_get_bytes(mapped.get()));
    const std::lock_guard lock(mutex);
    if (joined.size() == kKept) joined.pop_front();
    joined.push_back({segment.file, files, glib::Bytes(g_bytes_ref(bytes.get()))});
    return bytes;
  }
};

util::Result<std::unique_ptr<MediaServer>> MediaServer::start(
    std::function<std::filesystem::path()> data_dir, JoinRecording join, http::Limits limits) {
  auto secret = draw_secret();
  if (!secret) return std::move(secret).error();
  std::unique_ptr<MediaServer> server(
      new MediaServer(std::move(data_dir), std::move(join), std::move(*secret)));
  MediaServer* self = server.get();
  auto listening = http::LoopbackServer::listen(
      [self](const http::Request& request, http::Reply reply) {
        return self->answer(request, std::move(reply));
      },
      limits);
  if (!listening) return std::move(listening).error();
  server->server_ = std::move(*listening);
  server->base_ = fmt::format("http://127.0.0.1:{}/{}/", server->server_->port(), server->secret_);
  return server;
}

MediaServer::MediaServer(std::function<std::filesystem::path()> data_dir, JoinRecording join,
                         std::string secret)
    : data_dir_(std::move(data_dir)),
      secret_(std::move(secret)),
      recordings_(std::make_unique<Recordings>()),
      readers_(1, kReaders) {
  recordings_->join = std::move(join);
}

MediaServer::~MediaServer() {
  readers_.join();
}

std::optional<http::Response> MediaServer::answer(const http::Request& request, http::Reply reply) {
  // "/<secret>/<encoded path>", without query or fragment
  std::string_view path = request.target;
  const auto path_end = path.find_first_of("?#");
  const std::string_view query =
      path_end == std::string_view::npos || path[path_end] == '#'
          ? std::string_view()
          : path.substr(path_end + 1, path.find('#', path_end) - path_end - 1);
  path = path.substr(0, path_end);
  const bool joined = has_query_flag(query, "joined=1");
  if (path.empty() || path.front() != '/') return refuse(404, "not found");
  if (climbs(path)) return refuse(400, "bad request");
  path.remove_prefix(1);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || !same_secret(path.substr(0, slash), secret_)) {
    return refuse(404, "not found");
  }
  const std::filesystem::path app_data = data_dir_();
  if (app_data.empty()) return refuse(403, "asset path is outside the allowed scope");
  std::optional<std::string> range;
  if (const auto text = request.header("range")) range.emplace(*text);
  readers_.post(
      [recordings = recordings_.get(), scope = app_data / "audio",
       encoded = std::string(path.substr(slash + 1)), joined, range = std::move(range),
       reply = std::move(reply)] { reply.send(recordings->read(scope, encoded, joined, range)); });
  return std::nullopt;
}

}  // namespace murlowen::shell
