#pragma once
// The maker's relay's HTTP side on loopback: "/v1/auth/check" with a configurable answer (200 by
// default); records what it received.
#include <string>
#include <vector>

#include "fakes/recording_http_server.hpp"

namespace murlowen::testing {

class FakeRelayHttp {
 public:
  FakeRelayHttp() { set_auth_check({200, "{\"ok\":true}"}); }

  void set_auth_check(CannedResponse r) { http_.respond("GET", "/v1/auth/check", r); }

  std::string base_url() const { return http_.base_url(); }
  std::vector<RecordedRequest> auth_check_requests() const {
    return http_.requests_to("/v1/auth/check");
  }

 private:
  RecordingHttpServer http_;
};

}  // namespace murlowen::testing
