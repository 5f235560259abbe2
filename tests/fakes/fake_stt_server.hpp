#pragma once
// A scriptable loopback speech-to-text service for tests: WebSocket on 127.0.0.1 (plain, or TLS
// with a certificate the test issues). Each connection runs on its own thread and is handed to
// the test's handler after the client's opening request has been read; the handler answers it
// (accept, reject, or stall) and then speaks the protocol with the helpers below. Everything a
// client sends is recorded.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/test_certs.hpp"
#include "util/json.hpp"

namespace murlowen::testing {

struct FakeSttRecord {
  std::size_t index = 0;
  std::chrono::steady_clock::time_point opened_at;  // TCP connection accepted
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  bool accepted = false;
  std::optional<std::string> config;  // the first text message
  std::vector<std::string> texts;     // every text message, in order
  std::vector<std::string> frames;    // binary messages (bytes), when kept
  std::size_t frame_count = 0;
  std::size_t frame_bytes = 0;
  bool end_of_audio = false;          // an empty text message arrived
  std::size_t frames_before_end = 0;  // binary messages before it
  bool client_closed = false;         // the client's closing handshake arrived
  bool over = false;                  // the handler has returned
};

class FakeSttServer;

class FakeSttConnection {
 public:
  struct Message {
    enum class Kind { Text, Binary, Closed, Ended } kind;
    std::string data;
  };

  ~FakeSttConnection();
  std::size_t index() const { return index_; }

  // Answers the opening request with the WebSocket upgrade.
  void accept();
  // Answers the opening request with an HTTP error status and ends.
  void reject(unsigned status);
  // Does nothing more until the server stops: reads nothing, answers nothing.
  void stall();

  // The next message (recorded); Ended when the connection is gone.
  Message read();
  // Reads until the first text message (the configuration) and returns it.
  std::optional<std::string> read_config();
  // Reads and records until the client closes or goes away.
  void read_until_end();

  void send_text(const std::string& text);
  void send_binary(const std::string& bytes);
  // One message with these tokens (and `finished` when asked).
  void send_tokens(const util::Json& tokens, bool finished = false);
  void send_error(const util::Json& code, const std::string& message);
  void close(std::uint16_t code, const std::string& reason);
  // Ends the TCP connection without a closing handshake.
  void drop();
  // Sends a close frame and, as soon as the client answers it, drops the connection with a reset
  // instead of ending it.
  void close_and_reset(std::uint16_t code, const std::string& reason);
  // Waits for the client's close frame, answers it and then leaves the connection open: never
  // ends it from this side until the server stops (plain connections only).
  void answer_close_and_linger();

 private:
  friend class FakeSttServer;
  struct Impl;
  FakeSttConnection(FakeSttServer& server, std::size_t index, std::unique_ptr<Impl> impl);
  FakeSttServer& server_;
  std::size_t index_;
  std::unique_ptr<Impl> impl_;
};

using FakeSttHandler = std::function<void(FakeSttConnection&)>;

// The stock behaviour: accept, read the configuration, and answer every audio frame with a
// token made from the frame's first sample (" w<value>"), partial until `final_every` frames
// have gathered, then final. The language is the configuration's only hint, else "en".
struct EchoOptions {
  std::size_t final_every = 1;
  // After this many frames (counted on this connection), instead of going on:
  std::optional<std::size_t> drop_after = std::nullopt;   // end the TCP connection abruptly
  std::optional<std::size_t> stall_after = std::nullopt;  // stop reading
  std::optional<std::size_t> close_after = std::nullopt;  // close with close_code / close_reason
  std::uint16_t close_code = 1011;
  std::string close_reason = "going away";
  bool reset_after_close = false;  // the close frame, then a reset once the client answers
  // At the end of the audio, after `finished`: answer the client's close and keep the socket.
  bool linger_after_end = false;
  std::optional<std::size_t> error_after = std::nullopt;  // send an error message
  util::Json error_code = 503;
  std::string error_message = "service unavailable";
  // At the end of the audio: the pending tokens as final, then `finished`.
  bool finish_on_end = true;
};
FakeSttHandler echo_handler(EchoOptions options = {});

// The level a frame of steady audio settles at: its last sample (the first few milliseconds of a
// frame still carry the resampler's filter ringing from the frame before).
int frame_value(const std::string& frame);
// The token text the echo handler makes for one frame: " w" and its value.
std::string echo_word(const std::string& frame);

class FakeSttServer {
 public:
  struct Options {
    std::optional<ServerIdentity> tls;
    bool keep_frames = true;  // false: count frames only (long runs)
  };

  FakeSttServer();
  explicit FakeSttServer(Options options);
  ~FakeSttServer();
  FakeSttServer(const FakeSttServer&) = delete;
  FakeSttServer& operator=(const FakeSttServer&) = delete;

  std::uint16_t port() const { return port_; }
  // ws:// or wss:// address of this server on 127.0.0.1 with the given path.
  std::string url(const std::string& path = "/transcribe-websocket") const;

  // Handler for each new connection (by default echo_handler()).
  void on_connection(FakeSttHandler handler);
  // Handlers for the first connections in order, `rest` for every later one.
  void script(std::vector<FakeSttHandler> first, FakeSttHandler rest = echo_handler());

  std::vector<FakeSttRecord> records() const;
  std::size_t connection_count() const;
  bool wait_until(const std::function<bool(const std::vector<FakeSttRecord>&)>& ready,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool wait_for_connections(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  friend class FakeSttConnection;
  struct Shared;
  void accept_loop();
  void serve(int fd, std::size_t index);
  template <typename F>
  void update(std::size_t index, F&& change);

  Options options_;
  std::shared_ptr<Shared> shared_;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
};

}  // namespace murlowen::testing
