#pragma once
// The maker's site on loopback: "/api/early-access", "/api/usage" and "/api/review", each with a
// configurable answer; records what it received.
#include <string>
#include <vector>

#include "fakes/recording_http_server.hpp"

namespace murlowen::testing {

class FakeSiteServer {
 public:
  // Registration hands out `relay_token`; usage and review answer 200.
  explicit FakeSiteServer(const std::string& relay_token = "relay-token-from-site");

  void set_early_access(CannedResponse r) { http_.respond("POST", "/api/early-access", r); }
  void set_usage(CannedResponse r) { http_.respond("POST", "/api/usage", r); }
  void set_review(CannedResponse r) { http_.respond("POST", "/api/review", r); }

  std::string base_url() const { return http_.base_url(); }
  std::vector<RecordedRequest> early_access_requests() const {
    return http_.requests_to("/api/early-access");
  }
  std::vector<RecordedRequest> usage_requests() const { return http_.requests_to("/api/usage"); }
  std::vector<RecordedRequest> review_requests() const { return http_.requests_to("/api/review"); }
  std::vector<RecordedRequest> all_requests() const { return http_.requests(); }

 private:
  RecordingHttpServer http_;
};

}  // namespace murlowen::testing
