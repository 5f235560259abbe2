#pragma once
// The one blocking HTTP client of the back end, over libcurl. Each user configures it for its own
// needs (time-outs, a cap on the answer, redirects, cancelling) and reads what it needs from the
// exchange: the final answer's head, the body in memory or through a sink, and how it failed.
// The caller's thread waits; calls run on the async or a worker pool, never on the main thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace murlowen::net {

struct Request {
  std::string method = "GET";          // "GET", "POST" or another verb
  std::string url{};                   // http or https only
  std::vector<std::string> headers{};  // "name: value"; "name:" removes a header libcurl would add
  std::string body{};                  // sent with POST, byte for byte
};

struct ClientOptions {
  // Bounds the whole exchange: connecting, sending, the head and the body. None: unbounded.
  std::optional<std::chrono::milliseconds> total_timeout{};
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // Gives up when not one byte arrives for this long.
  std::optional<std::chrono::seconds> stall_timeout{};
  // A longer body is refused while it arrives. None: no cap.
  std::optional<std::uint64_t> max_body_bytes{};
  // Redirects followed, to http and https only. 0: a redirect is the answer.
  long max_redirects = 0;
  // Asks for every content coding libcurl can undo, and undoes it.
  bool accept_compressed = false;
  // A status of 400 or more fails the exchange before its body is read.
  bool fail_on_error_status = false;
  std::string user_agent{};  // empty: no User-Agent header
  // Looked at on every progress tick; when it turns true the exchange stops.
  const std::atomic<bool>* cancel = nullptr;
};

enum class BodyMode {
  Read,  // the body is read whole
  Skip,  // the exchange ends as soon as the final head has arrived
};

// Takes the body chunk by chunk instead of keeping it in memory.
struct BodySink {
  // Once, before the first chunk, or at the end of an empty body: the announced length, if any.
  std::function<void(std::optional<std::uint64_t>)> started;
  // Each chunk in order; an error stops the exchange (`Failure::Kind::Refused`).
  std::function<util::Result<void>(std::string_view)> chunk;
};

// The final answer's head: neither an interim 1xx nor a redirect that was followed.
struct Head {
  long status = 0;
  std::string content_type;  // as sent, empty when none
};

struct Failure {
  enum class Kind {
    Transfer,     // the library gave up: connecting, TLS, a time-out, a broken answer
    TooLarge,     // the body passed `max_body_bytes`
    Cancelled,    // the cancel flag was raised
    ErrorStatus,  // a status of 400 or more with `fail_on_error_status`
    Refused,      // the sink refused a chunk; `detail` holds its text
  };
  Kind kind = Kind::Transfer;
  long status = 0;          // the last status seen; 0 when none
  std::string code_text{};  // the library's text for its result code
  std::string detail{};     // the library's own words on this failure; may be empty

  // The detail, or the code's text when there is none.
  std::string description() const;
  // The code's text, then ": " and the detail when there is one.
  std::string long_description() const;
};

struct Exchange {
  std::optional<Head> head;        // once the final head has arrived
  std::string body;                // without a sink; whole only when there is no failure
  std::optional<Failure> failure;  // none: done (the body read whole, or skipped on purpose)
};

class HttpClient {
 public:
  // Fails only when libcurl cannot make a handle.
  static util::Result<HttpClient> create(ClientOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  const ClientOptions& options() const { return options_; }

  // One request and its answer, whatever the status. With a sink the body goes there.
  Exchange send(const Request& request, BodyMode mode = BodyMode::Read,
                const BodySink* sink = nullptr);

 private:
  struct Handle;
  HttpClient(std::unique_ptr<Handle> handle, ClientOptions options);
  std::unique_ptr<Handle> handle_;
  ClientOptions options_;
};

}  // namespace murlowen::net
