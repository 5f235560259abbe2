/*
 * Runs each request as one blocking transfer on its own libcurl handle, so no connection or handle
 * is kept between calls. The callbacks share a Transfer that lives on the stack of send: on_header
 * notes when a response head has ended, on_body collects or refuses the body, and on_progress ends
 * a transfer whose body is unwanted. send then weighs libcurl's result against that note, because
 * a transfer that stopped after the head still counts as a response.
 */
#include "registration/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace murlowen::registration {
namespace {

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared by the three callbacks through a raw pointer. It must stay in place until
// curl_easy_perform returns.
struct Transfer {
  CURL* handle = nullptr;
  BodyMode mode = BodyMode::Read;
  // Lets send tell a transfer that broke after the head from one that never got an answer.
  bool head_done = false;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // libcurl passes header lines one at a time with their line ending, so a bare line ending closes
  // a head. With a 103 head before a 200 one, the first blank line leaves head_done false and the
  // second sets it.
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    // An interim 1xx head, or a redirect that will be followed, comes before the real one.
    char* redirect = nullptr;
    curl_easy_getinfo(t->handle, CURLINFO_REDIRECT_URL, &redirect);
    const bool follows = code >= 300 && code < 400 && redirect != nullptr;
    if (code >= 200 && !follows) t->head_done = true;
  }
  // Returning any other count would make libcurl abort the transfer.
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Taking fewer bytes than offered makes curl_easy_perform fail with a write error, which send
  // accepts once the head is done.
  if (t->mode == BodyMode::Skip) return 0;  // stop: the body is not wanted
  t->body.append(data, size * count);
  return size * count;
}

// A non-zero answer aborts the transfer. This covers a response whose body is slow to start:
// on_body is not called until data arrives, so it could not end the wait.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->mode == BodyMode::Skip && t->head_done ? 1 : 0;
}

// Concurrent first calls to create wait here until the one initialisation is finished. send need
// not call it, since the constructor is private and clients come from create.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

util::Result<HttpClient> HttpClient::create(std::optional<std::chrono::milliseconds> timeout) {
  global_init();
  // The probe is freed on return; it only brings a libcurl failure forward to creation time.
  std::unique_ptr<CURL, EasyFree> probe(curl_easy_init());
  if (!probe) return util::Error("libcurl could not create a handle");
  return HttpClient(timeout);
}

util::Result<HttpResponse> HttpClient::send(const HttpRequest& request, BodyMode mode) const {
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return util::Error("libcurl could not create a handle");
  CURL* h = easy.get();
  Transfer transfer;
  transfer.handle = h;
  transfer.mode = mode;
  // Zeroed so that an empty text reliably means libcurl gave no detail.
  char error_text[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, ListFree> headers;
  for (const auto& header : request.headers) {
    // A null list starts a new one. On failure the old list is untouched and still owned by
    // headers, so the early return frees it.
    curl_slist* grown = curl_slist_append(headers.get(), header.c_str());
    if (grown == nullptr) return util::Error("out of memory building headers");
    // Ownership is let go first because append usually returns the same list head; a plain
    // reset(grown) would free the list it had just stored.
    headers.release();
    headers.reset(grown);
  }

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // Without a timeout libcurl's default of no overall limit stays; a value of zero means the same
  // to it.
  if (timeout_) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_->count()));
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so request.body must outlive the transfer. The
    // explicit size lets the body hold zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    // This changes only the method word; request.body is not sent.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // Progress calls are off by default, and on_progress would never run without this.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A skipped body after a 401 ends in a write error, yet head_done is set and status is 401, so
  // it becomes a response. A timeout before any head leaves head_done false and becomes an error.
  if (code != CURLE_OK && !(transfer.head_done && status >= 200)) {
    const std::string_view detail(error_text);
    return util::Error(detail.empty() ? std::string(curl_easy_strerror(code))
                                      : fmt::format("{}: {}", curl_easy_strerror(code), detail));
  }
  HttpResponse response;
  response.status = status;
  // A body cut off midway is dropped rather than handed over in part: the caller sees the status,
  // an empty body and false. Skip mode gives false even if the transfer ended normally.
  response.body_complete = code == CURLE_OK && mode == BodyMode::Read;
  if (response.body_complete) response.body = std::move(transfer.body);
  return response;
}

std::string http_status_text(long status) {
  const char* phrase = nullptr;
  switch (status) {
    case 100:
      phrase = "Continue";
      break;
    case 101:
      phrase = "Switching Protocols";
      break;
    case 102:
      phrase = "Processing";
      break;
    case 103:
      phrase = "Early Hints";
      break;
    case 200:
      phrase = "OK";
      break;
    case 201:
      phrase = "Created";
      break;
    case 202:
      phrase = "Accepted";
      break;
    case 203:
      phrase = "Non-Authoritative Information";
      break;
    case 204:
      phrase = "No Content";
      break;
    case 205:
      phrase = "Reset Content";
      break;
    case 206:
      phrase = "Partial Content";
      break;
    case 207:
      phrase = "Multi-Status";
      break;
    case 208:
      phrase = "Already Reported";
      break;
    case 226:
      phrase = "IM Used";
      break;
    case 300:
      phrase = "Multiple Choices";
      break;
    case 301:
      phrase = "Moved Permanently";
      break;
    case 302:
      phrase = "Found";
      break;
    case 303:
      phrase = "See Other";
      break;
    case 304:
      phrase = "Not Modified";
      break;
    case 305:
      phrase = "Use Proxy";
      break;
    case 307:
      phrase = "Temporary Redirect";
      break;
    case 308:
      phrase = "Permanent Redirect";
      break;
    case 400:
      phrase = "Bad Request";
      break;
    case 401:
      phrase = "Unauthorized";
      break;
    case 402:
      phrase = "Payment Required";
      break;
    case 403:
      phrase = "Forbidden";
      break;
    case 404:
      phrase = "Not Found";
      break;
    case 405:
      phrase = "Method Not Allowed";
      break;
    case 406:
      phrase = "Not Acceptable";
      break;
    case 407:
      phrase = "Proxy Authentication Required";
      break;
    case 408:
      phrase = "Request Timeout";
      break;
    case 409:
      phrase = "Conflict";
      break;
    case 410:
      phrase = "Gone";
      break;
    case 411:
      phrase = "Length Required";
      break;
    case 412:
      phrase = "Precondition Failed";
      break;
    case 413:
      phrase = "Payload Too Large";
      break;
    case 414:
      phrase = "URI Too Long";
      break;
    case 415:
      phrase = "Unsupported Media Type";
      break;
    case 416:
      phrase = "Range Not Satisfiable";
      break;
    case 417:
      phrase = "Expectation Failed";
      break;
    case 418:
      phrase = "I'm a teapot";
      break;
    case 421:
      phrase = "Misdirected Request";
      break;
    case 422:
      phrase = "Unprocessable Entity";
      break;
    case 423:
      phrase = "Locked";
      break;
    case 424:
      phrase = "Failed Dependency";
      break;
    case 425:
      phrase = "Too Early";
      break;
    case 426:
      phrase = "Upgrade Required";
      break;
    case 428:
      phrase = "Precondition Required";
      break;
    case 429:
      phrase = "Too Many Requests";
      break;
    case 431:
      phrase = "Request Header Fields Too Large";
      break;
    case 451:
      phrase = "Unavailable For Legal Reasons";
      break;
    case 500:
      phrase = "Internal Server Error";
      break;
    case 501:
      phrase = "Not Implemented";
      break;
    case 502:
      phrase = "Bad Gateway";
      break;
    case 503:
      phrase = "Service Unavailable";
      break;
    case 504:
      phrase = "Gateway Timeout";
      break;
    case 505:
      phrase = "HTTP Version Not Supported";
      break;
    case 506:
      phrase = "Variant Also Negotiates";
      break;
    case 507:
      phrase = "Insufficient Storage";
      break;
    case 508:
      phrase = "Loop Detected";
      break;
    case 510:
      phrase = "Not Extended";
      break;
    case 511:
      phrase = "Network Authentication Required";
      break;
    default:
      break;
  }
  // Codes missing from the switch, such as 306, leave phrase null. The number is padded to three
  // digits, so 0 gives "000 <unknown status code>".
  return fmt::format("{:03} {}", status, phrase != nullptr ? phrase : "<unknown status code>");
}

}  // namespace murlowen::registration
