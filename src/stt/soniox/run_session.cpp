#include "stt/soniox/run_session.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <mutex>

#include "stt/async_event.hpp"
#include "stt/soniox/connection.hpp"
#include "stt/soniox/protocol.hpp"
#include "stt/soniox/receive.hpp"
#include "util/log.hpp"

namespace murlowen::stt::soniox {

namespace asio = boost::asio;

namespace {

// Shared by the send loop, the end sequence and the receive task of one connection; the receive
// task may outlive the others.
struct ConnectionState {
  explicit ConnectionState(asio::any_io_executor ex) : receive_done(std::move(ex)) {}
  std::atomic<bool> ended{false};
  std::atomic<bool> finished{false};
  std::mutex reason_mutex;
  std::optional<std::string> reason;
  AsyncEvent receive_done;

  void set_reason(std::string text) {
    std::lock_guard lock(reason_mutex);
    reason = std::move(text);
  }
  // A failed send is often only the echo of what the receive side saw (a close frame, a reset):
  // it names the loss only when nothing else has, and the receive side's reason replaces it.
  void offer_reason(std::string text) {
    std::lock_guard lock(reason_mutex);
    if (!reason) reason = std::move(text);
  }
  std::optional<std::string> take_reason() {
    std::lock_guard lock(reason_mutex);
    auto out = std::move(reason);
    reason.reset();
    return out;
  }
};

// Watches the stop flag for one connection: an opening is aborted at once (it has no time limit
// of its own), a connection stuck on a stalled service gets the end bound and is then closed.
struct StopWatch {
  std::shared_ptr<WsConnection> connection;
  bool opening = true;
  bool done = false;
  bool aborted_opening = false;
};

asio::awaitable<void> watch_stop(std::shared_ptr<StopWatch> watch,
                                 std::shared_ptr<std::atomic<bool>> stop, SttOptions options) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::optional<std::chrono::steady_clock::time_point> stop_seen;
  while (!watch->done) {
    timer.expires_after(options.wait_slice);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (watch->done || !stop->load()) continue;
    if (watch->opening) {
      if (watch->connection && !watch->aborted_opening) {
        watch->aborted_opening = true;
        watch->connection->abort();
      }
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!stop_seen) stop_seen = now;
    if (now - *stop_seen >= options.end_timeout) {
      if (watch->connection) watch->connection->abort();
      co_return;
    }
  }
}

asio::awaitable<void> receive_task(std::shared_ptr<WsConnection> connection,
                                   std::shared_ptr<ConnectionState> state, AppHandle& app,
                                   std::optional<util::Sender<std::string>> finals,
                                   SttSource source) {
  TranscriptReader reader(app, std::move(finals), source);
  for (;;) {
    WsConnection::Message message = co_await connection->read();
    if (message.error) {
      switch (classify_read_error(message.error)) {
        case ReadEnd::StreamEnded:
          if (state->finished.load()) co_return;
          state->set_reason("stream ended");
          break;
        case ReadEnd::ClosedByPeer:
          state->set_reason("server closed websocket");
          break;
        case ReadEnd::Error:
          state->set_reason("ws recv: " + describe(message.error));
          break;
      }
      state->ended = true;
      co_return;
    }
    if (!message.text) continue;  // binary messages carry nothing for us
    const auto result = reader.on_text(message.data);
    if (result.verdict == TranscriptReader::Verdict::ServiceError) {
      state->set_reason("server error: " + result.error_message);
      state->ended = true;
      co_return;
    }
    if (result.verdict == TranscriptReader::Verdict::Finished) {
      state->finished = true;
      state->ended = true;
      co_return;
    }
  }
}

asio::awaitable<void> end_sequence(std::shared_ptr<WsConnection> connection,
                                   std::shared_ptr<ConnectionState> state,
                                   std::shared_ptr<bool> abandoned) {
  (void)co_await connection->write_text("");
  co_await state->receive_done.wait_until(std::chrono::steady_clock::time_point::max());
  if (*abandoned) co_return;
  (void)co_await connection->close();
}

Outcome finish(Outcome outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::Stop:
      util::log_out("[stt] session ended (stop)");
      break;
    case Outcome::Kind::Finished:
      util::log_out("[stt] session ended (finished)");
      break;
    case Outcome::Kind::AudioEnded:
      util::log_out("[stt] session ended (chunk channel closed)");
      break;
    case Outcome::Kind::Dropped:
      util::log_out(fmt::format("[stt] session ended (dropped: {})", outcome.reason));
      break;
    case Outcome::Kind::Failed:
      break;
  }
  return outcome;
}

}  // namespace

asio::awaitable<Outcome> run_session(const SessionParams& params,
                                     std::optional<util::Sender<std::string>> finals,
                                     FrameReceiver& frames, bool replay) {
  auto ex = co_await asio::this_coro::executor;
  auto watch = std::make_shared<StopWatch>();
  struct WatchDone {
    std::shared_ptr<StopWatch> watch;
    ~WatchDone() { watch->done = true; }
  } watch_done{watch};
  asio::co_spawn(ex, watch_stop(watch, params.stop, params.options), asio::detached);

  // Named, not a temporary: g++ 12 destroys some temporaries of a co_await expression twice.
  const OpeningHook hook = [watch](std::shared_ptr<WsConnection> connection) {
    watch->connection = std::move(connection);
  };
  auto opened = co_await connect_route(params.route, params.options.tls, hook);
  watch->opening = false;
  if (!opened) {
    if (watch->aborted_opening) co_return finish({Outcome::Kind::Stop, {}});
    co_return finish({Outcome::Kind::Failed, opened.error().chain()});
  }
  std::shared_ptr<WsConnection> connection = std::move(*opened);

  const std::string config = config_message(params.key, params.route.language);
  if (auto ec = co_await connection->write_text(config)) {
    co_return finish({Outcome::Kind::Failed, describe(ec)});
  }
  util::log_out(fmt::format("[stt] connected to Soniox {} via {}", kModel, params.route.url));

  if (replay) {
    std::vector<Frame> chunks;
    {
      std::lock_guard lock(params.ring->mutex);
      chunks = params.ring->ring.snapshot();
    }
    if (!chunks.empty()) {
      std::size_t bytes = 0;
      for (const auto& chunk : chunks) bytes += chunk.size();
      util::log_out(
          fmt::format("[stt] replaying {} chunks / {} bytes from ring", chunks.size(), bytes));
      for (const auto& chunk : chunks) {
        if (auto ec = co_await connection->write_binary(chunk)) {
          co_return finish({Outcome::Kind::Dropped, "ring replay send: " + describe(ec)});
        }
      }
    }
  }

  auto state = std::make_shared<ConnectionState>(ex);
  asio::co_spawn(ex, receive_task(connection, state, *params.app, std::move(finals), params.source),
                 [state](std::exception_ptr) { state->receive_done.set(); });

  for (;;) {
    auto frame = co_await frames.recv();
    if (!frame) break;
    // A stopped session still sends what was captured before the stop: the pump ends the
    // frames at the stop, so this loop ends with them.
    if (state->ended.load()) break;  // the frame is dropped unsent
    if (auto ec = co_await connection->write_binary(*frame)) {
      state->offer_reason("ws send: " + describe(ec));
      break;
    }
  }

  // Bounded: a service that never answers cannot hold the session.
  auto end_done = std::make_shared<AsyncEvent>(ex);
  auto abandoned = std::make_shared<bool>(false);
  asio::co_spawn(ex, end_sequence(connection, state, abandoned),
                 [end_done](std::exception_ptr) { end_done->set(); });
  if (!co_await end_done->wait_until(deadline_after(params.options.end_timeout))) {
    *abandoned = true;
  }

  if (params.stop->load()) co_return finish({Outcome::Kind::Stop, {}});
  if (state->finished.load()) co_return finish({Outcome::Kind::Finished, {}});
  if (auto reason = state->take_reason()) {
    co_return finish({Outcome::Kind::Dropped, std::move(*reason)});
  }
  co_return finish({Outcome::Kind::AudioEnded, {}});
}

}  // namespace murlowen::stt::soniox
