#pragma once
// A loopback HTTP server for tests (127.0.0.1, a port chosen by the system): canned answers per
// method and path, each able to hold before the head or in the middle of the body, and a record
// of every request it received.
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
  std::string body{};
};

struct CannedResponse {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  // Held before anything is sent back (a service that never answers in time).
  std::chrono::milliseconds hold_before_head{0};
  // Held after the head and the first half of the body (an answer that stalls while read).
  std::chrono::milliseconds hold_in_body{0};
  // Sent besides the content type (a redirect's Location).
  std::map<std::string, std::string> headers{};
};

class RecordingHttpServer {
 public:
  RecordingHttpServer();
  ~RecordingHttpServer();
  RecordingHttpServer(const RecordingHttpServer&) = delete;
  RecordingHttpServer& operator=(const RecordingHttpServer&) = delete;

  // Answers `method` `path` with `response` from now on; unknown routes answer 404.
  void respond(const std::string& method, const std::string& path, CannedResponse response);

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // base_url() followed by `path`.
  std::string url(const std::string& path) const { return base_url() + path; }

  // Every request received, whatever its route, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

 private:
  // Waits up to `hold`; false when the server is shutting down.
  bool hold(std::chrono::milliseconds hold);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::string, CannedResponse> routes_;  // "METHOD path"
  std::vector<RecordedRequest> requests_;
};

}  // namespace murlowen::testing
