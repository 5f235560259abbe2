#pragma once
// The language-model service's chat-completions endpoint on loopback, answering with a recorded
// completion envelope around a chosen reply text, or with any raw answer.
#include <string>

#include "fakes/recording_http_server.hpp"

namespace murlowen::testing {

class FakeLlmServer : public RecordingHttpServer {
 public:
  static constexpr const char* kPath = "/v1/chat/completions";

  // Answers 200 with an empty body until told otherwise.
  FakeLlmServer() { set_answer({}); }

  // The address the client posts to.
  std::string chat_url() const { return url(kPath); }
  void set_answer(CannedResponse answer) { respond("POST", kPath, std::move(answer)); }
  // A 200 completion whose first choice's message content is `content`.
  void reply_with_content(const std::string& content);
};

// The service's completion envelope around `content`, as it answers it.
std::string completion_envelope(const std::string& content);

}  // namespace murlowen::testing
