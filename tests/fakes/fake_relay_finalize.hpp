#pragma once
// The relay's note endpoint on loopback: answers the hosted route with a recorded note body.
#include <string>

#include "fakes/recording_http_server.hpp"

namespace murlowen::testing {

class FakeRelayFinalize : public RecordingHttpServer {
 public:
  FakeRelayFinalize() : RecordingHttpServer("/v1/summary/finalize") {}

  // A 200 answer whose body is `note_json` exactly.
  void reply_with_note(const std::string& note_json) {
    set_answer(CannedAnswer{.body = note_json});
  }
};

}  // namespace murlowen::testing
