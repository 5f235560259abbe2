/*
 * Runs one service session at a time over the same frame receiver and starts another when one ends
 * as Dropped or Failed; other outcomes end the loop. Each such ending raises the attempt count and
 * is reported as an stt_error event. Below the limit, a growing wait follows that reads and
 * discards frames, with the stop flag checked along the way.
 */
#include "stt/reconnect.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "stt/async_event.hpp"
#include "stt/soniox/protocol.hpp"
#include "stt/soniox/run_session.hpp"
#include "util/log.hpp"

namespace murlowen::stt {

namespace asio = boost::asio;
using soniox::Outcome;

// Doubles from one second: attempt 5 gives 1 << 4 = 16, and attempt 6 gives 32, cut to 30.
// Returning early for larger attempts also keeps the shift within the type's width.
std::uint32_t backoff_seconds(std::uint32_t attempt) {
  if (attempt == 0) return 0;
  if (attempt > 6) return 30;
  return std::min<std::uint32_t>(1u << (attempt - 1), 30);
}

asio::awaitable<void> run_with_reconnect(const SessionParams& params, FrameReceiver& frames) {
  std::uint32_t attempts = 0;  // never reset: a long meeting gets ten reconnects in all
  for (;;) {
    if (params.stop->load()) co_return;
    // Meeting sessions send the last 30 seconds again so the gap is transcribed; dictation
    // does not, its text would repeat.
    const bool replay = !params.finals.has_value() && attempts > 0;
    Outcome outcome = co_await soniox::run_session(params, params.finals, frames, replay);
    if (outcome.kind != Outcome::Kind::Dropped && outcome.kind != Outcome::Kind::Failed) co_return;
    const std::string& reason = outcome.reason;

    const std::uint32_t n = ++attempts;
    // The tenth failure still leads to a reconnect; the eleventh gives up with an "aborted" event.
    if (n > kReconnectLimit) {
      emit_event(*params.app, "stt_error",
                 soniox::error_payload("aborted",
                                       fmt::format("Reconnect cap reached ({} attempts): {}",
                                                   kReconnectLimit, reason),
                                       params.source));
      co_return;
    }
    const std::uint32_t delay = backoff_seconds(n);
    util::log_err(fmt::format("[stt {}] dropped ({}). reconnect attempt {} in {}s",
                              soniox::debug_name(params.source), reason, n, delay));
    emit_event(
        *params.app, "stt_error",
        soniox::error_payload("reconnecting",
                              fmt::format("Connection lost ({}). Retrying in {}s (attempt {}/{})",
                                          reason, delay, n, kReconnectLimit),
                              params.source));

    // Frames that arrive meanwhile are already in the ring; the wait drops them.
    const auto deadline = deadline_after(params.options.backoff_unit * delay);
    for (;;) {
      if (params.stop->load()) break;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      // Waiting in slices brings the loop back to the stop flag even when no frames arrive.
      const auto slice_end = std::min(deadline, deadline_after(params.options.wait_slice));
      const auto received = co_await frames.recv_until(slice_end);
      // A closed channel answers at once, so staying in the loop would spin until the deadline.
      if (received.status == FrameReceiver::Status::Closed) break;
    }
    if (params.stop->load()) co_return;
  }
}

}  // namespace murlowen::stt
