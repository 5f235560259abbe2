/*
 * Turns the updater's limits into options for the shared HTTP client and runs single GET requests
 * with them. `fetch_text` and `download_to_fd` both go through `get`; the first takes the body as
 * a string, the second passes a sink that writes each chunk to the descriptor. Failures come back
 * as text fit for an error answer.
 */
#include "shell/plugins/updater/http_fetch.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/http_client.hpp"

namespace murlowen::shell::plugins::updater {
namespace {

net::ClientOptions client_options(const FetchLimits& l) {
  net::ClientOptions o;
  // Zero means unset for the total time and for the size below, and leaves the client's own
  // default in place.
  if (l.total_timeout.count() > 0) o.total_timeout = l.total_timeout;
  o.connect_timeout = l.connect_timeout;
  o.stall_timeout = l.stall_timeout;
  if (l.max_bytes != 0) o.max_body_bytes = l.max_bytes;
  o.max_redirects = 5;
  // Makes an answer such as 404 a failure, so an error page is not taken for a manifest or a
  // package.
  o.fail_on_error_status = true;
  o.user_agent = l.user_agent;
  o.cancel = l.cancel;
  return o;
}

util::Error failure_text(const net::Failure& failure, const FetchLimits& l) {
  switch (failure.kind) {
    case net::Failure::Kind::TooLarge:
      return util::Error(fmt::format("the response is larger than {} bytes", l.max_bytes));
    case net::Failure::Kind::Cancelled:
      return util::Error("cancelled");
    case net::Failure::Kind::ErrorStatus:
      return util::Error(fmt::format("the server answered with HTTP status {}", failure.status));
    case net::Failure::Kind::Refused:
    case net::Failure::Kind::Transfer:
      break;
  }
  // The remaining kinds use the client's own description.
  return util::Error(failure.description());
}

// One GET; the body goes to `sink`, or into the answer without one.
util::Result<std::string> get(const std::string& url, const FetchLimits& limits,
                              const net::BodySink* sink) {
  auto client = net::HttpClient::create(client_options(limits));
  if (!client) return std::move(client).error();
  auto exchange = client->send(net::Request{.url = url}, net::BodyMode::Read, sink);
  // Tested before the body is used, so a transfer that broke off does not pass for a complete
  // answer.
  if (exchange.failure) return failure_text(*exchange.failure, limits);
  return std::move(exchange.body);
}

// `write` may accept less than it was given: if 10000 of 16384 bytes are taken, the next round
// offers the other 6384. A signal that interrupts the call only causes a retry.
util::Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t wrote = ::write(fd, data.data(), data.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return util::Error(fmt::format("cannot write the download: {}", std::strerror(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

}  // namespace

util::Result<std::string> fetch_text(const std::string& url, const FetchLimits& limits) {
  return get(url, limits, nullptr);
}

// The descriptor stays open and belongs to the caller. After an error it may already hold part of
// the body, so its content counts only on success.
util::Result<std::uint64_t> download_to_fd(const std::string& url, int fd,
                                           const FetchLimits& limits,
                                           const DownloadEvents& events) {
  std::uint64_t written = 0;
  net::BodySink sink;
  sink.started = events.started;
  sink.chunk = [&](std::string_view chunk) -> util::Result<void> {
    // Written before it is counted and reported, so progress never runs ahead of the file.
    if (auto done = write_all(fd, chunk); !done) return done;
    written += chunk.size();
    if (events.chunk) events.chunk(chunk.size());
    return {};
  };
  if (auto done = get(url, limits, &sink); !done) return std::move(done).error();
  return written;
}

}  // namespace murlowen::shell::plugins::updater
