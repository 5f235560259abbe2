#pragma once
// Finalisation's use of the shared HTTP client: a POST whose answer is read whole within one
// total time-out and under a size cap (a hostile service cannot exhaust memory), redirects not
// followed, the body decoded to text. Failures say whether the answer never came or broke while
// being read.
#include <chrono>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "net/http_client.hpp"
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

struct FinalizeClientOptions {
  std::chrono::milliseconds total_timeout{60'000};
  // Far above any note; a larger answer is refused while it arrives.
  std::size_t max_body_bytes = 4u << 20;
};

class FinalizeClient {
 public:
  // Fails with the library's description when no handle can be made.
  static util::Result<FinalizeClient> create(FinalizeClientOptions options = {});

  // POSTs `body` to `url` with the given headers ("name: value"). The answer is read whole
  // before it is returned, whatever its status.
  std::variant<HttpResponse, HttpFailure> post(const std::string& url,
                                               const std::vector<std::string>& headers,
                                               const std::string& body);

 private:
  explicit FinalizeClient(net::HttpClient client) : client_(std::move(client)) {}
  net::HttpClient client_;
};

}  // namespace murlowen::summary
