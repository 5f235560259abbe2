#pragma once
// The relay's note endpoint on loopback: answers the hosted route with a recorded note body.
#include <string>

#include "fakes/recording_http_server.hpp"

namespace murlowen::testing {

class FakeRelayFinalize : public RecordingHttpServer {
 public:
  static constexpr const char* kPath = "/v1/summary/finalize";

  // Answers 200 with an empty body until told otherwise.
  FakeRelayFinalize() { set_answer({}); }

  void set_answer(CannedResponse answer) { respond("POST", kPath, std::move(answer)); }
  // A 200 answer whose body is `note_json` exactly.
  void reply_with_note(const std::string& note_json) {
    set_answer(CannedResponse{.body = note_json});
  }
};

}  // namespace murlowen::testing
