#pragma once
// The speech-to-text key check: open the service's real-time WebSocket, send a configuration
// with the key, and let the first server message decide; silence until the deadline counts as
// acceptance. Blocks the calling thread.
#include <chrono>
#include <string>

#include "util/result.hpp"

namespace murlowen::registration {

// The configuration message of the check: compact, keys sorted.
std::string stt_check_config(const std::string& key);

// Success when the service accepts the key; otherwise the refusal or failure text. Opening the
// connection and sending the configuration together may take `open_bound`; after that the check
// fails with "Connect failed: " or "Send config failed: " and the system's time-out text.
util::Result<void> verify_stt_key(const std::string& url, const std::string& key,
                                  std::chrono::milliseconds silence,
                                  std::chrono::milliseconds open_bound);

}  // namespace murlowen::registration
