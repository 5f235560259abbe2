#include "registration/stt_key_check.hpp"

// g++ 12 misreads the frame allocation of an Asio coroutine inlined into its caller (a known
// false positive of this warning).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "stt/soniox/connection.hpp"
#include "stt/soniox/protocol.hpp"
#include "util/json.hpp"

namespace murlowen::registration {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using stt::soniox::WsConnection;

// Absent while undecided; then the refusal text, or nothing for an accepted key.
using Verdict = std::optional<std::optional<std::string>>;

// Wakes the check's main flow once a verdict is in.
struct Decision {
  explicit Decision(asio::any_io_executor ex) : signal(ex, asio::steady_timer::time_point::max()) {}
  void decide(std::optional<std::string> refusal) {
    if (verdict) return;
    verdict.emplace(std::move(refusal));
    signal.cancel();
  }
  Verdict verdict;
  asio::steady_timer signal;
};

// Reads messages until one decides; messages that are not server messages are passed over.
asio::awaitable<void> read_verdict(std::shared_ptr<WsConnection> connection,
                                   std::shared_ptr<Decision> decision) {
  while (!decision->verdict) {
    WsConnection::Message message = co_await connection->read();
    if (decision->verdict) co_return;
    if (message.error) {
      switch (stt::soniox::classify_read_error(message.error)) {
        case stt::soniox::ReadEnd::ClosedByPeer:
          decision->decide(message.close_reason.value_or("server closed"));
          break;
        case stt::soniox::ReadEnd::StreamEnded:
          decision->decide("stream ended without verdict");
          break;
        case stt::soniox::ReadEnd::Error:
          decision->decide(fmt::format("recv: {}", stt::soniox::describe(message.error)));
          break;
      }
      co_return;
    }
    if (!message.text) continue;
    if (auto parsed = stt::soniox::parse_server_message(message.data)) {
      decision->decide(parsed->error_message);
    }
  }
}

// The system's words for a step that ran out of time.
std::string timed_out() {
  return std::strerror(ETIMEDOUT);
}

asio::awaitable<util::Result<void>> run_check(std::string url, std::string key,
                                              std::chrono::milliseconds silence,
                                              std::chrono::milliseconds open_bound) {
  const stt::SttRoute route{std::move(url), std::nullopt};
  const stt::TlsOptions tls;
  // Opening and the configuration may take `open_bound` in all: the timer aborts the connection,
  // which the hook hands over before it opens.
  auto opening = std::make_shared<std::shared_ptr<WsConnection>>();
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer bound_open(co_await asio::this_coro::executor, open_bound);
  bound_open.async_wait([opening, expired](error_code ec) {
    if (ec) return;
    *expired = true;
    if (*opening) (*opening)->abort();
  });
  const stt::soniox::OpeningHook hook = [opening](std::shared_ptr<WsConnection> connection) {
    *opening = std::move(connection);
  };
  auto opened = co_await stt::soniox::connect_route(route, tls, hook);
  // The client's own description of the failure, without the session's context words.
  if (!opened) {
    co_return util::Error(
        fmt::format("Connect failed: {}", *expired ? timed_out() : opened.error().cause()));
  }
  std::shared_ptr<WsConnection> connection = std::move(*opened);

  if (const error_code ec = co_await connection->write_text(stt_check_config(key))) {
    connection->abort();
    co_return util::Error(
        fmt::format("Send config failed: {}", *expired ? timed_out() : stt::soniox::describe(ec)));
  }
  bound_open.cancel();

  const auto ex = co_await asio::this_coro::executor;
  auto decision = std::make_shared<Decision>(ex);
  asio::steady_timer quiet(ex, silence);
  quiet.async_wait([decision](error_code ec) {
    if (!ec) decision->decide(std::nullopt);  // silence: accepted
  });
  asio::co_spawn(ex, read_verdict(connection, decision), asio::detached);
  if (!decision->verdict) {
    error_code woken;
    co_await decision->signal.async_wait(asio::redirect_error(asio::use_awaitable, woken));
  }
  quiet.cancel();

  // The end-of-audio message after the verdict; its failure does not matter, but it may not hang.
  asio::steady_timer bound(ex, std::chrono::seconds(2));
  bound.async_wait([connection](error_code ec) {
    if (!ec) connection->abort();
  });
  co_await connection->write_text("");
  bound.cancel();
  // Dropped without a closing handshake; the pending read ends with the socket.
  connection->abort();

  if (*decision->verdict) co_return util::Error(**decision->verdict);
  co_return util::Result<void>{};
}

}  // namespace

std::string stt_check_config(const std::string& key) {
  util::Json config;  // sorted keys
  config["api_key"] = key;
  config["audio_format"] = "pcm_s16le";
  config["model"] = "stt-rt-v4";
  config["num_channels"] = 1;
  config["sample_rate"] = 16000;
  return util::dump_compact(config);
}

util::Result<void> verify_stt_key(const std::string& url, const std::string& key,
                                  std::chrono::milliseconds silence,
                                  std::chrono::milliseconds open_bound) {
  asio::io_context ioc;
  std::optional<util::Result<void>> outcome;
  asio::co_spawn(ioc, run_check(url, key, silence, open_bound),
                 [&outcome](std::exception_ptr failure, util::Result<void> result) {
                   if (failure) {
                     outcome.emplace(util::Error("Connect failed: the check stopped unexpectedly"));
                   } else {
                     outcome.emplace(std::move(result));
                   }
                 });
  ioc.run();
  return std::move(*outcome);
}

}  // namespace murlowen::registration
