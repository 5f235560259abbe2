/*
 * Runs one HTTP request at a time on a reusable libcurl handle. HttpClient::send resets the
 * handle, applies the client's policy, the request and the callbacks, and then blocks in
 * curl_easy_perform. Meanwhile the callbacks share one Transfer: the header callback finds the
 * final head, the body callback fills the exchange's body or feeds the sink, and the progress
 * callback watches for cancellation. A callback that ends the transfer notes its reason in the
 * Transfer first, and send turns that into a result or a Failure.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "util/text.hpp"

namespace murlowen::net {
namespace {

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks see of one exchange.
struct Transfer {
  CURL* curl = nullptr;
  const ClientOptions* options = nullptr;
  BodyMode mode = BodyMode::Read;
  const BodySink* sink = nullptr;
  // Where the body goes when there is no sink; points into the Exchange that send returns.
  std::string* body = nullptr;

  // The head being read: interim answers and followed redirects come before the final one.
  long block_status = 0;
  bool block_redirects = false;
  std::string block_content_type;
  std::optional<Head> head;

  // Body bytes already handed over, the measure for max_body_bytes.
  std::uint64_t received = 0;
  bool started = false;
  // Why a callback stopped the transfer. libcurl reports just a write error or an abort by
  // callback, so the reason has to be kept here.
  bool skipped = false;
  bool cancelled = false;
  bool too_large = false;
  std::optional<std::string> refused;
};

// Tells the sink once that a body begins, before its first chunk. The length is -1 in libcurl when
// unknown and reaches the sink as nullopt.
void announce_start(Transfer& t) {
  if (t.started) return;
  t.started = true;
  if (t.sink == nullptr || !t.sink->started) return;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.sink->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                              : std::nullopt);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  // A status line opens a new block, so nothing of an interim answer or a redirect leaks into the
  // next head. From "HTTP/1.1 404 Not Found" the three characters after the first space give 404.
  if (line.starts_with("HTTP/")) {
    t.block_status = 0;
    t.block_redirects = false;
    t.block_content_type.clear();
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      t.block_status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    }
  } else if (line == "\r\n" || line == "\n") {
    // A blank line closes the block. With redirects on, a 301 with a Location leaves the head
    // unset and the 200 after it becomes the head; with max_redirects at 0 the 301 itself does. A
    // 100 never does.
    const bool followed = t.block_redirects && t.block_status >= 300 && t.block_status < 400;
    if (t.block_status >= 200 && !followed) t.head = Head{t.block_status, t.block_content_type};
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    const std::string name = util::to_lower_ascii(line.substr(0, colon));
    const std::string_view value = util::trim(line.substr(colon + 1));
    if (name == "content-type") {
      t.block_content_type = std::string(value);
    } else if (name == "location" && !value.empty() && t.options->max_redirects > 0) {
      t.block_redirects = true;
    }
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.mode == BodyMode::Skip) {
    t.skipped = true;
    // Any count other than n makes libcurl give up the transfer with a write error.
    return 0;  // stops the transfer: the body is not wanted
  }
  const auto& cap = t.options->max_body_bytes;
  // A body of exactly the cap passes. With a cap of 10 and 8 bytes received, a piece of 3 makes 11
  // and is dropped whole. Compressed answers are counted as decoded, since libcurl decodes before
  // this callback.
  if (cap && t.received + n > *cap) {
    t.too_large = true;
    return 0;
  }
  if (t.sink != nullptr) {
    announce_start(t);
    if (t.sink->chunk) {
      if (auto taken = t.sink->chunk(std::string_view(data, n)); !taken) {
        t.refused = taken.error().message();
        return 0;
      }
    }
  } else {
    t.body->append(data, n);
  }
  t.received += n;
  return n;
}

// A nonzero return aborts the transfer. libcurl also calls this while no data arrives, so a
// cancellation is noticed during a silent wait.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.options->cancel != nullptr && t.options->cancel->load()) {
    t.cancelled = true;
    return 1;
  }
  // Ends an unwanted body as soon as the head is known, without waiting for its first byte.
  if (t.mode == BodyMode::Skip && t.head) {
    t.skipped = true;
    return 1;
  }
  return 0;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The callbacks' own reasons go before the library's code, which for them would say no more than
// that a callback stopped the transfer.
Failure::Kind kind_of(const Transfer& t, CURLcode code) {
  if (t.refused) return Failure::Kind::Refused;
  if (t.too_large) return Failure::Kind::TooLarge;
  if (t.cancelled) return Failure::Kind::Cancelled;
  if (code == CURLE_HTTP_RETURNED_ERROR) return Failure::Kind::ErrorStatus;
  return Failure::Kind::Transfer;
}

// The request's header list; none when a header cannot be added.
std::optional<std::unique_ptr<curl_slist, ListFree>> header_list(const Request& request) {
  std::unique_ptr<curl_slist, ListFree> headers;
  for (const auto& header : request.headers) {
    // On failure the old list is untouched and still owned by headers, which frees it on return.
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (grown == nullptr) return std::nullopt;
    (void)headers.release();
    // For a list that is not empty, grown is the same pointer as before. Had headers not released
    // it, reset would free the very list it takes over.
    headers.reset(grown);
  }
  return headers;
}

void set_policy(CURL* h, const ClientOptions& o) {
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (o.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, o.max_redirects);
    // The limit holds for redirect targets too, so an answer cannot lead the client to another
    // protocol.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (o.accept_compressed) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // Turns a status of 400 or above into CURLE_HTTP_RETURNED_ERROR, which kind_of reports as
  // ErrorStatus.
  if (o.fail_on_error_status) curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  if (o.total_timeout) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.total_timeout->count()));
  }
  if (o.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout->count()));
  }
  if (o.stall_timeout) {
    // Gives up when the speed stays below one byte per second for the whole stall time.
    // LOW_SPEED_TIME counts seconds, unlike the two millisecond options above.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.stall_timeout->count()));
  }
  if (!o.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, o.user_agent.c_str());
}

void set_request(CURL* h, const Request& request, curl_slist* headers) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy these bytes, so the request must stay alive until the transfer ends.
    // The explicit size lets a body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
}

void set_callbacks(CURL* h, Transfer& t) {
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // libcurl calls the progress callback only while this option is off; cancellation depends on it.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

// A complete answer always has a head; when the callbacks saw none, the library has it.
Head head_from_library(CURL* h) {
  Head head;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &head.status);
  // The string belongs to the handle, so it is copied; it stays null when the answer had no
  // Content-Type.
  char* type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
  if (type != nullptr) head.content_type = type;
  return head;
}

Failure failure_of(CURL* h, const Transfer& t, CURLcode code, const char* error_text) {
  Failure failure;
  failure.kind = kind_of(t, code);
  // Stays 0 when no answer arrived.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &failure.status);
  failure.code_text = curl_easy_strerror(code);
  failure.detail = t.refused ? *t.refused : std::string(error_text);
  return failure;
}

}  // namespace

std::string Failure::description() const {
  return detail.empty() ? code_text : detail;
}

std::string Failure::long_description() const {
  return detail.empty() ? code_text : code_text + ": " + detail;
}

struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

util::Result<HttpClient> HttpClient::create(ClientOptions options) {
  global_init();
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr) return util::Error("libcurl could not create a handle");
  return HttpClient(std::move(handle), std::move(options));
}

HttpClient::HttpClient(std::unique_ptr<Handle> handle, ClientOptions options)
    : handle_(std::move(handle)), options_(std::move(options)) {}
// Defaulted here, where Handle is complete, because the unique_ptr must be able to delete it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

// Uses the client's single handle, so two threads must not send through the same client at once.
Exchange HttpClient::send(const Request& request, BodyMode mode, const BodySink* sink) {
  Exchange exchange;
  CURL* h = handle_->curl;
  curl_easy_reset(h);  // nothing of an earlier request carries over; its connection may
  Transfer t;
  t.curl = h;
  t.options = &options_;
  t.mode = mode;
  t.sink = sink;
  t.body = &exchange.body;
  char error_text[CURL_ERROR_SIZE] = {};

  auto headers = header_list(request);
  if (!headers) {
    exchange.failure = Failure{.code_text = "out of memory building headers"};
    return exchange;
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  set_policy(h, options_);
  set_request(h, request, headers->get());
  set_callbacks(h, t);

  const CURLcode code = curl_easy_perform(h);
  // The error buffer and the header list die with this call: the handle must not keep them.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  // Set before the outcome is looked at: a transfer that breaks off in the body still returns its
  // head along with the failure.
  exchange.head = t.head;
  if (code == CURLE_OK) {
    if (!exchange.head) exchange.head = head_from_library(h);
    if (sink != nullptr) announce_start(t);  // an empty body still starts (and ends)
    return exchange;
  }
  // The error code comes from our own stop after the head, so a skipped body counts as success.
  if (t.skipped && t.head) return exchange;
  exchange.failure = failure_of(h, t, code, error_text);
  return exchange;
}

}  // namespace murlowen::net
