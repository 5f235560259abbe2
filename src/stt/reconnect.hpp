#pragma once
// The session loop: one connection after another, with back-off, until the session is stopped,
// the audio ends, the service finishes, or the reconnect limit is used up.
#include <utility>  // before asio: its awaitable header needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "stt/frame_channel.hpp"
#include "stt/session_params.hpp"

namespace murlowen::stt {

inline constexpr std::uint32_t kReconnectLimit = 10;

// Back-off before reconnect attempt n (1-based), in seconds: 1, 2, 4, 8, 16, then 30.
std::uint32_t backoff_seconds(std::uint32_t attempt);

boost::asio::awaitable<void> run_with_reconnect(const SessionParams& params, FrameReceiver& frames);

}  // namespace murlowen::stt
