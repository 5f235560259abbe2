#pragma once
// Where a transcription session connects, and the knobs that only tests turn.
#include <chrono>
#include <optional>
#include <string>

#include "stt/language.hpp"

namespace murlowen::stt {

struct SttRoute {
  // The WebSocket address to open (ws:// or wss://).
  std::string url;
  // The complete "authorization" header value; present means the relay route.
  std::optional<std::string> auth;
  SttLanguage language = SttLanguage::Auto;
};

// TLS trust for wss addresses: the system's certificate store, plus optionally one more
// certificate authority (PEM) that tests use for their loopback services.
struct TlsOptions {
  std::optional<std::string> extra_ca_pem;
};

struct SttOptions {
  TlsOptions tls;
  // One second of the reconnect back-off schedule (1, 2, 4, 8, 16, 30 "seconds").
  std::chrono::milliseconds backoff_unit{1000};
  // Longest stretch during which a waiting session does not look at its stop flag.
  std::chrono::milliseconds wait_slice{200};
  // Bound of the end of a connection (end-of-audio, last finals, close), and of how long a
  // stopped session lets a stalled connection hang on before closing its socket.
  std::chrono::milliseconds end_timeout{5000};
  // How long the audio pump lets blocks gather after one arrives before it resamples them
  // together. A wake-up per 20 ms block costs more than the block's work; a meeting's live
  // transcript can wait that long, a dictation (0) cannot.
  std::chrono::milliseconds audio_gather{0};
};

}  // namespace murlowen::stt
