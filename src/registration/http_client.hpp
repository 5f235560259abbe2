#pragma once
// A small blocking HTTP client over libcurl for the site, the relay check and the language-model
// key check. One client per request; the caller's thread waits (these run on the async pool).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace murlowen::registration {

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "name: value"
  std::string body;                  // sent for POST
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // False when the head arrived but the body could not be read (or was not read on purpose).
  bool body_complete = false;
};

enum class BodyMode { Read, Skip };

class HttpClient {
 public:
  // `timeout` bounds each whole request (connect, send, head and body); nothing means no bound.
  static util::Result<HttpClient> create(std::optional<std::chrono::milliseconds> timeout);

  // A response as soon as its head has arrived; an error (the client's description) when the
  // request could not be sent or no head arrived in time. With BodyMode::Skip the body is not read.
  util::Result<HttpResponse> send(const HttpRequest& request, BodyMode mode) const;

 private:
  explicit HttpClient(std::optional<std::chrono::milliseconds> timeout) : timeout_(timeout) {}
  std::optional<std::chrono::milliseconds> timeout_;
};

// "500 Internal Server Error"; "599 <unknown status code>" for a code without a standard phrase.
std::string http_status_text(long status);

}  // namespace murlowen::registration
