/*
 * Answers WebKit's requests for the page scheme and the asset scheme. Each request handler
 * resolves its path against the shared SchemeSources, builds a body stream and headers, and ends
 * in finish(), either directly or through finish_with_status() for plain-text errors. For an asset
 * the file is opened before the range is parsed, because the range is measured against the opened
 * file's size. register_schemes() connects the handlers and hands the sources to the context.
 */
#include "shell/uri_schemes.hpp"

#include <fmt/format.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdint>

#include "platform/glib_handles.hpp"
#include "shell/asset_scope.hpp"
#include "shell/builtin_config.hpp"
#include "shell/page_source.hpp"

namespace murlowen::shell {
namespace {

namespace glib = platform::glib;
using Headers = glib::Owned<SoupMessageHeaders, soup_message_headers_unref>;

Headers response_headers() {
  return Headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
}

// An answer's body and its length in bytes.
struct Body {
  glib::Object<GInputStream> stream;
  // Passed to WebKit as the stream's length, so it must match what the stream yields.
  std::uint64_t length = 0;
};

// The stream takes its own reference to `bytes`, so the caller may drop its handle as soon as this
// returns.
Body body_of(GBytes* bytes) {
  return Body{glib::Object<GInputStream>(g_memory_input_stream_new_from_bytes(bytes)),
              g_bytes_get_size(bytes)};
}

// Finishes `request` with `body`; no `status` leaves WebKit's default.
void finish(WebKitURISchemeRequest* request, const Body& body, std::optional<guint> status,
            const std::string& content_type, Headers headers) {
  // The response holds its own reference to the stream, so `body` may go once the request is
  // finished.
  glib::Object<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(body.stream.get(), static_cast<gint64>(body.length)));
  if (status) webkit_uri_scheme_response_set_status(response.get(), *status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // WebKit takes ownership of the headers; release() keeps our handle from freeing them a second
  // time.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// An empty `allow_origin` leaves the CORS header out, as page errors do. `content_range` is given
// for a 416 answer, and is exposed as well because a cross-origin script could not read that
// header otherwise.
void finish_with_status(WebKitURISchemeRequest* request, guint status, const std::string& text,
                        const std::string& allow_origin, const char* content_range = nullptr) {
  // The text is copied, so a temporary message may die before WebKit has read the stream.
  const glib::Bytes bytes(g_bytes_new(text.data(), text.size()));
  Headers headers = response_headers();
  soup_message_headers_append(headers.get(), "Content-Type", "text/plain; charset=utf-8");
  if (!allow_origin.empty()) {
    soup_message_headers_append(headers.get(), "Access-Control-Allow-Origin", allow_origin.c_str());
  }
  if (content_range != nullptr) {
    soup_message_headers_append(headers.get(), "Content-Range", content_range);
    soup_message_headers_append(headers.get(), "Access-Control-Expose-Headers", "Content-Range");
  }
  finish(request, body_of(bytes.get()), status, "text/plain; charset=utf-8", std::move(headers));
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& sources = *static_cast<const SchemeSources*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path is served as "/", and a page that cannot be loaded becomes a 404 carrying the
  // loader's message.
  auto page = load_page(path != nullptr ? path : "/", sources.page_root);
  if (!page) return finish_with_status(request, 404, page.error().message(), "");
  Headers headers = response_headers();
  // WebKit may store the page but must revalidate it before using it again.
  soup_message_headers_append(headers.get(), "Cache-Control", "no-cache");
  soup_message_headers_append(headers.get(), "Content-Type", page->content_type.c_str());
  finish(request, body_of(page->bytes()), std::nullopt, page->content_type, std::move(headers));
}

// The view points into the request's own headers, so use it only while the request is alive. No
// value means the request has no Range header.
std::optional<std::string_view> range_header(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = headers != nullptr ? soup_message_headers_get_one(headers, "Range") : nullptr;
  if (range == nullptr) return std::nullopt;
  return std::string_view(range);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& sources = *static_cast<const SchemeSources*>(data);
  const std::string& origin = sources.page_origin;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto encoded = asset::path_of_uri(uri != nullptr ? uri : "");
  const std::filesystem::path app_data = sources.data_dir();
  // An unknown data folder is refused here: an empty path joined with "audio" would give the
  // relative path "audio", which is looked up from the working directory.
  if (!encoded || app_data.empty()) {
    return finish_with_status(request, 403, "asset path is outside the allowed scope", origin);
  }
  asset::Lookup lookup = asset::open_asset(*encoded, app_data / "audio");
  // A missing file answers 404; every other failed lookup answers 403.
  if (lookup.status != asset::Lookup::Status::Ok) {
    return finish_with_status(request, lookup.status == asset::Lookup::Status::NotFound ? 404 : 403,
                              lookup.reason, origin);
  }
  const std::uint64_t size = lookup.size;
  const asset::RangeRequest range = asset::parse_range(range_header(request), size);
  if (range.kind == asset::RangeRequest::Kind::Unsatisfiable) {
    const std::string unsatisfied = fmt::format("bytes */{}", size);
    return finish_with_status(request, 416, "range not satisfiable", origin, unsatisfied.c_str());
  }

  Headers headers = response_headers();
  soup_message_headers_append(headers.get(), "Accept-Ranges", "bytes");
  soup_message_headers_append(headers.get(), "Access-Control-Allow-Origin", origin.c_str());
  // The page lives on another origin, so its scripts see these headers only when they are listed
  // here.
  soup_message_headers_append(headers.get(), "Access-Control-Expose-Headers",
                              "Content-Range, Content-Length, Accept-Ranges");
  guint status = 200;
  // Filled by one of the two branches below. For a whole file the stream takes over the
  // descriptor: release() gives it up and TRUE makes the stream close it.
  Body body;
  if (range.kind == asset::RangeRequest::Kind::Partial) {
    // Only the asked bytes, so the answer holds exactly them.
    auto part = asset::read_part(lookup.fd.get(), range.range.first, range.range.length());
    if (!part) return finish_with_status(request, 500, "asset cannot be read", origin);
    status = 206;
    body = body_of(part->get());
    // The last position counts from the bytes actually read and is inclusive: 50 bytes from
    // position 100 of a 1000-byte file give "bytes 100-149/1000".
    const std::string content_range =
        fmt::format("bytes {}-{}/{}", range.range.first, range.range.first + body.length - 1, size);
    soup_message_headers_append(headers.get(), "Content-Range", content_range.c_str());
  } else {
    // The file that was opened and checked, whatever is renamed in its place meanwhile.
    body =
        Body{glib::Object<GInputStream>(g_unix_input_stream_new(lookup.fd.release(), TRUE)), size};
  }
  const std::string content_type = asset::content_type_for(lookup.file);
  soup_message_headers_append(headers.get(), "Content-Type", content_type.c_str());
  finish(request, body, status, content_type, std::move(headers));
}

}  // namespace

void register_schemes(WebKitWebContext* context, SchemeSources sources) {
  // Both schemes read the same sources; the context frees them with the second registration.
  auto* shared = new SchemeSources(std::move(sources));
  // No destroy function here: if both registrations had one, the same object would be deleted
  // twice.
  webkit_web_context_register_uri_scheme(context, kPageScheme, &on_page_request, shared, nullptr);
  webkit_web_context_register_uri_scheme(
      context, asset::kScheme, &on_asset_request, shared,
      [](gpointer data) { delete static_cast<SchemeSources*>(data); });
  // Secure keeps WebKit from treating these schemes as insecure content. CORS-enabled lets a page
  // make cross-origin requests to them, which the asset handler answers with its Access-Control
  // headers.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset::kScheme);
}

}  // namespace murlowen::shell
