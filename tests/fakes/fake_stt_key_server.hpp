#pragma once
// A speech-to-text WebSocket endpoint on loopback (ws://127.0.0.1:<port>/transcribe-websocket)
// for the key check: after the client's first message it plays a script (send texts or binaries,
// close with or without a reason, drop the connection, or stay silent), then reads what the
// client still sends.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
  ~FakeSttKeyServer();
  FakeSttKeyServer(const FakeSttKeyServer&) = delete;
  FakeSttKeyServer& operator=(const FakeSttKeyServer&) = delete;

  std::string url() const;

  // The first message of each connection, in arrival order.
  std::vector<std::string> configs() const;
  // Waits until a connection has received an empty text message after its first message.
  bool wait_for_end_of_audio(std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murlowen::testing
