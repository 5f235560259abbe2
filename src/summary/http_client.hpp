#pragma once
// A one-call HTTP client for finalisation: one libcurl handle, a total time-out covering connect,
// send and reading the whole answer, and a cap on the answer's size so that a hostile service
// cannot exhaust memory. Failures say whether the answer never came or broke while being read.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace murlowen::summary {

struct HttpResponse {
  long status = 0;
  // The body as text: decoded by the declared character set (UTF-8 when none), malformed
  // sequences replaced by U+FFFD.
  std::string body;
};

struct HttpFailure {
  enum class Stage {
    Send,      // no answer: connecting, TLS, sending, or nothing came back in time
    ReadBody,  // the answer's head arrived but its body could not be read whole
  };
  Stage stage;
  std::string description;
};

struct HttpClientOptions {
  std::chrono::milliseconds total_timeout{60'000};
  // Far above any note; a larger answer is refused while it arrives.
  std::size_t max_body_bytes = 4u << 20;
};

class HttpClient {
 public:
  // Fails with the library's description when no handle can be made.
  static util::Result<HttpClient> create(HttpClientOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // POSTs `body` to `url` with the given headers ("name: value"). The answer is read whole
  // before it is returned, whatever its status.
  std::variant<HttpResponse, HttpFailure> post(const std::string& url,
                                               const std::vector<std::string>& headers,
                                               const std::string& body);

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle, HttpClientOptions options);
  std::unique_ptr<Handle> handle_;
  HttpClientOptions options_;
};

// "500 Internal Server Error"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(long status);

}  // namespace murlowen::summary
