/*
 * Makes one POST at a time over a reusable libcurl easy handle and turns the outcome into text or
 * a staged failure. post sets the options, then curl_easy_perform calls on_header and on_body,
 * which fill the Exchange on post's stack. When the transfer ends, post reads that record to
 * choose the failure stage, or to find the character set and decode the body. status_text stands
 * apart and only words a status code. One client must not be used by two threads at once, as they
 * would share the handle.
 */
#include "summary/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "util/text.hpp"

namespace murlowen::summary {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Exchange {
  std::size_t max_body = 0;
  std::string body;
  bool too_large = false;
  long status_in_block = 0;
  bool head_done = false;  // the final (non-1xx) answer's head has arrived
  std::string content_type;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  // The test comes before the append, so body never grows past max_body. With a cap of 10 and 8
  // bytes held, a chunk of 2 is taken (10 > 10 is false) and a chunk of 3 ends the transfer.
  if (ex.body.size() + n > ex.max_body) {
    ex.too_large = true;
    return 0;  // makes the transfer fail with a write error
  }
  ex.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new head: interim answers (100 Continue) come before the final one.
    ex.status_in_block = 0;
    // Forgets the type an earlier head declared, so that it cannot decide how the final body is
    // decoded.
    ex.content_type.clear();
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // For "HTTP/1.1 200 OK" the space is at 8 and the three characters from 9 give 200; the copy
      // supplies the terminator that strtol needs.
      ex.status_in_block = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    }
  } else if (util::trim(line).empty()) {
    // The blank line closes a head. One with status 100 leaves head_done false, so a break after
    // it still counts as Send.
    if (ex.status_in_block >= 200) ex.head_done = true;
  } else {
    const auto colon = line.find(':');
    if (colon != std::string_view::npos &&
        util::to_lower_ascii(line.substr(0, colon)) == "content-type") {
      ex.content_type = std::string(util::trim(line.substr(colon + 1)));
    }
  }
  return n;
}

// The charset parameter of a Content-Type value, lower-cased; empty when none is declared.
std::string declared_charset(std::string_view content_type) {
  // Lower-casing covers both the parameter's name and its value. `text/plain; charset="EUC-KR";
  // x=1` leaves `"euc-kr"; x=1` after the 8 characters of the key, then `"euc-kr"` up to the
  // semicolon, then `euc-kr` without its quotes.
  const std::string lower = util::to_lower_ascii(content_type);
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string_view value = std::string_view(lower).substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = util::trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// Converts `bytes` from `charset` to UTF-8, replacing what cannot be converted; a charset the
// system does not know is read as UTF-8.
std::string decode_body(const std::string& bytes, const std::string& charset) {
  if (charset.empty() || charset == "utf-8" || charset == "utf8") {
    return util::to_valid_utf8(bytes);
  }
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return util::to_valid_utf8(bytes);
  std::string out;
  out.reserve(bytes.size());
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char buffer[4096];
  // Each round converts as much as fits in buffer. iconv moves in and in_left past what it
  // consumed and dst past what it wrote, so the output is kept even when the call stopped early.
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r != static_cast<std::size_t>(-1)) break;
    // A full buffer is no error: the next round goes on from the same input position with an empty
    // buffer.
    if (errno == E2BIG) continue;
    // An invalid or cut-off sequence: one replacement character per byte passed over.
    out += kReplacement;
    // Stepping over one byte guarantees progress; otherwise iconv would stop at the same place for
    // ever.
    ++in;
    --in_left;
  }
  iconv_close(cd);
  return util::to_valid_utf8(out);
}

std::string describe(CURLcode code, const char* errbuf) {
  if (errbuf[0] != '\0') return errbuf;
  return curl_easy_strerror(code);
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

util::Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr) return util::Error("the HTTP library could not make a handle");
  return HttpClient(std::move(handle), options);
}

HttpClient::HttpClient(std::unique_ptr<Handle> handle, HttpClientOptions options)
    : handle_(std::move(handle)), options_(options) {}
// Defaulted here, where Handle is complete, because unique_ptr needs the full type to destroy it.
// A moved-from client has no handle, so post must not be called on it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::variant<HttpResponse, HttpFailure> HttpClient::post(const std::string& url,
                                                         const std::vector<std::string>& headers,
                                                         const std::string& body) {
  CURL* curl = handle_->curl;
  // Drops the options of the last call, among them pointers to its dead locals, while open
  // connections stay for reuse.
  curl_easy_reset(curl);
  Exchange ex;
  ex.max_body = options_.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistDeleter> list;
  const auto add = [&](const std::string& header) {
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    // The list's head may be the pointer already owned. It is released before the reset, since
    // reset would otherwise free the list it had just been given. A null result leaves the old
    // list untouched and still owned.
    if (grown != nullptr) {
      (void)list.release();
      list.reset(grown);
    }
  };
  for (const auto& header : headers) add(header);
  add("Expect:");  // no 100-continue round trip for large transcripts

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy these bytes, so body must stay alive until the transfer ends. The size
  // is given separately, so a zero byte does not cut it short.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);

  // Redirects are not followed and an error status is not a failure, as neither option is set: a
  // 302 or a 500 ends up as an HttpResponse.
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    // on_body's refusal arrives here as a plain write error, so the flag is looked at first to
    // give the real cause.
    if (ex.too_large) {
      return HttpFailure{HttpFailure::Stage::ReadBody,
                         fmt::format("the answer is larger than {} bytes", ex.max_body)};
    }
    const auto stage = ex.head_done ? HttpFailure::Stage::ReadBody : HttpFailure::Stage::Send;
    return HttpFailure{stage, describe(code, errbuf)};
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{status, decode_body(ex.body, declared_charset(ex.content_type))};
}

// Codes without a case leave reason null: 404 gives "404 Not Found", but 425 gives "425 <unknown
// status code>".
std::string status_text(long status) {
  const char* reason = nullptr;
  switch (status) {
    // clang-format off
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    // clang-format on
    default:
      break;
  }
  return fmt::format("{} {}", status, reason != nullptr ? reason : "<unknown status code>");
}

}  // namespace murlowen::summary
