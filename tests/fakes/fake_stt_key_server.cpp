/*
 * Replays a fixed script on each connection of an underlying FakeSttServer: accept, wait for the
 * first text message, run the steps in order, then read until the client leaves. The queries at
 * the end look at the records which that server's connection threads fill.
 */
#include "fakes/fake_stt_key_server.hpp"

namespace murlowen::testing {

namespace {

// The close code the service gives with a refusal.
constexpr std::uint16_t kPolicyError = 1008;
// A close frame without a status code.
constexpr std::uint16_t kNoStatus = 0;

}  // namespace

FakeSttKeyServer::FakeSttKeyServer(std::vector<SttStep> script) {
  // The handler owns the script and only reads it, so each connection plays it from the first
  // step.
  server_.on_connection([script = std::move(script)](FakeSttConnection& conn) {
    conn.accept();
    if (!conn.read_config()) return;
    for (const auto& step : script) {
      switch (step.kind) {
        case SttStep::Text:
          conn.send_text(step.payload);
          break;
        case SttStep::Binary:
          conn.send_binary(step.payload);
          break;
        // The three ending steps return at once, so steps listed after them do not run.
        case SttStep::Close:
          conn.close(kPolicyError, step.payload);
          return;
        case SttStep::CloseNoFrame:
          conn.close(kNoStatus, {});
          return;
        case SttStep::Drop:
          conn.drop();
          return;
      }
    }
    conn.read_until_end();
  });
}

std::vector<std::string> FakeSttKeyServer::configs() const {
  std::vector<std::string> out;
  for (const auto& record : server_.records()) {
    // Connections without a text message are left out, so positions here can differ from
    // connection indices.
    if (record.config) out.push_back(*record.config);
  }
  return out;
}

bool FakeSttKeyServer::wait_for_end_of_audio(std::chrono::milliseconds timeout) const {
  return server_.wait_until(
      [](const std::vector<FakeSttRecord>& records) {
        for (const auto& r : records) {
          if (r.end_of_audio) return true;
        }
        return false;
      },
      timeout);
}

}  // namespace murlowen::testing
