#include "shell/media_server.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "capture/remux.hpp"
#include "platform/glib_handles.hpp"
#include "shell/asset_scope.hpp"

namespace murlowen::shell {
namespace {

namespace glib = platform::glib;

constexpr std::size_t kSecretBytes = 32;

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

void refuse(SoupServerMessage* message, guint status, const std::string& text) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY,
                                   text.data(), text.size());
}

}  // namespace

util::Result<std::unique_ptr<MediaServer>> MediaServer::start(
    std::function<std::filesystem::path()> data_dir) {
  auto secret = draw_secret();
  if (!secret) return std::move(secret).error();
  std::unique_ptr<MediaServer> server(new MediaServer(std::move(data_dir), std::move(*secret)));
  server->server_ = glib::Object<SoupServer>(
      static_cast<SoupServer*>(soup_server_new("server-header", "", nullptr)));
  soup_server_add_handler(server->server_.get(), nullptr, &MediaServer::on_request, server.get(),
                          nullptr);
  // Loopback only: nothing outside this computer can reach it.
  const glib::Object<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  const glib::Object<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), 0));
  glib::OwnedError error;
  if (!soup_server_listen(server->server_.get(), address.get(),
                          static_cast<SoupServerListenOptions>(0), error.out())) {
    return util::make_error(error.message()).context("media server");
  }
  GSList* uris = soup_server_get_uris(server->server_.get());
  const guint port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (port == 0) return util::make_error("no port").context("media server");
  server->base_ = fmt::format("http://127.0.0.1:{}/{}/", port, server->secret_);
  return server;
}

MediaServer::MediaServer(std::function<std::filesystem::path()> data_dir, std::string secret)
    : data_dir_(std::move(data_dir)), secret_(std::move(secret)) {}

MediaServer::~MediaServer() {
  if (server_) soup_server_disconnect(server_.get());
}

void MediaServer::on_request(SoupServer*, SoupServerMessage* message, const char* path,
                             GHashTable* query, gpointer self) {
  const bool joined = query != nullptr && g_hash_table_contains(query, "joined");
  static_cast<const MediaServer*>(self)->answer(message, path != nullptr ? path : "", joined);
}

void MediaServer::answer(SoupServerMessage* message, std::string_view path, bool joined) const {
  // The server leaves out the body of a HEAD answer by itself.
  const std::string_view method = soup_server_message_get_method(message);
  if (method != "GET" && method != "HEAD") return refuse(message, 405, "only GET and HEAD");
  // "/<secret>/<encoded path>"
  if (path.empty() || path.front() != '/') return refuse(message, 404, "not found");
  path.remove_prefix(1);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos || !same_secret(path.substr(0, slash), secret_)) {
    return refuse(message, 404, "not found");
  }
  const std::filesystem::path app_data = data_dir_();
  if (app_data.empty()) return refuse(message, 403, "asset path is outside the allowed scope");
  const asset::Lookup lookup = asset::resolve(path.substr(slash + 1), app_data / "audio");
  if (lookup.status != asset::Lookup::Status::Ok) {
    return refuse(message, lookup.status == asset::Lookup::Status::NotFound ? 404 : 403,
                  lookup.reason);
  }
  glib::OwnedError error;
  // "?joined=1" on a segment's address: its recording whose join failed (a full disk), played whole
  // from all its segments joined in memory.
  util::UniqueFd memory;
  if (joined) {
    auto made = capture::encoding::join_in_memory(lookup.file);
    if (!made) return refuse(message, 500, made.error().chain());
    memory = std::move(*made);
  }
  const glib::Owned<GMappedFile, g_mapped_file_unref> mapped(
      joined ? g_mapped_file_new_from_fd(memory.get(), FALSE, error.out())
             : g_mapped_file_new(lookup.file.c_str(), FALSE, error.out()));
  if (!mapped) return refuse(message, 404, "asset cannot be read");
  // Mapped, so an answer costs no copy of the file, only the pages the engine reads.
  const glib::Bytes whole(g_mapped_file_get_bytes(mapped.get()));
  const std::uint64_t size = g_bytes_get_size(whole.get());

  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
  const char* range_text = soup_message_headers_get_one(request, "Range");
  const asset::RangeRequest range = asset::parse_range(
      range_text != nullptr ? std::optional<std::string_view>(range_text) : std::nullopt, size);
  if (range.kind == asset::RangeRequest::Kind::Unsatisfiable) {
    soup_message_headers_replace(headers, "Content-Range", fmt::format("bytes */{}", size).c_str());
    return refuse(message, 416, "range not satisfiable");
  }
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  soup_message_headers_set_content_type(headers, asset::content_type_for(lookup.file).c_str(),
                                        nullptr);
  std::uint64_t first = 0;
  std::uint64_t length = size;
  guint status = 200;
  if (range.kind == asset::RangeRequest::Kind::Partial) {
    first = range.range.first;
    length = range.range.length();
    status = 206;
    soup_message_headers_replace(
        headers, "Content-Range",
        fmt::format("bytes {}-{}/{}", first, first + length - 1, size).c_str());
  }
  soup_server_message_set_status(message, status, nullptr);
  const glib::Bytes part(g_bytes_new_from_bytes(whole.get(), first, length));
  soup_message_body_append_bytes(soup_server_message_get_response_body(message), part.get());
}

}  // namespace murlowen::shell
