#pragma once
// A speech-to-text WebSocket endpoint on loopback (ws://127.0.0.1:<port>/transcribe-websocket)
// for the key check: after the client's first text message it plays a script (send texts or
// binaries, close with or without a reason, drop the connection, or stay silent), then reads what
// the client still sends.
#include <chrono>
#include <string>
#include <vector>

#include "fakes/fake_stt_server.hpp"

namespace murlowen::testing {

struct SttStep {
  enum Kind { Text, Binary, Close, CloseNoFrame, Drop } kind;
  std::string payload;  // the message, or the close reason

  static SttStep text(std::string s) { return {Text, std::move(s)}; }
  static SttStep binary(std::string s) { return {Binary, std::move(s)}; }
  static SttStep close(std::string reason) { return {Close, std::move(reason)}; }
  static SttStep close_without_frame() { return {CloseNoFrame, {}}; }
  static SttStep drop() { return {Drop, {}}; }
};

class FakeSttKeyServer {
 public:
  // An empty script stays silent.
  explicit FakeSttKeyServer(std::vector<SttStep> script = {});

  std::string url() const { return server_.url(); }

  // The first message of each connection, in arrival order.
  std::vector<std::string> configs() const;
  // Waits until a connection has received an empty text message after its first message.
  bool wait_for_end_of_audio(std::chrono::milliseconds timeout) const;

 private:
  FakeSttServer server_;
};

}  // namespace murlowen::testing
