#pragma once
// A loopback HTTP server for tests (127.0.0.1, a port chosen by the system): canned answers per
// method and path, and a record of every request it received.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace murlowen::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct CannedResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Waits this long before answering (the server's stop cuts the wait short).
  std::chrono::milliseconds delay{0};
};

class FakeHttpEndpoint {
 public:
  FakeHttpEndpoint();
  ~FakeHttpEndpoint();
  FakeHttpEndpoint(const FakeHttpEndpoint&) = delete;
  FakeHttpEndpoint& operator=(const FakeHttpEndpoint&) = delete;

  // Answers `method` `path` with `response` from now on; unknown routes answer 404.
  void respond(const std::string& method, const std::string& path, CannedResponse response);

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  int port() const { return port_; }

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, CannedResponse> routes_;  // "METHOD path"
  std::vector<RecordedRequest> requests_;
};

}  // namespace murlowen::testing
