#pragma once
// A loopback HTTP server for tests: answers POSTs on one path with a canned answer (status,
// body, optional hold before the head or in the middle of the body) and records every request.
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
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct CannedAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Held before anything is sent back (a service that never answers in time).
  std::chrono::milliseconds hold_before_head{0};
  // Held after the head and the first half of the body (an answer that stalls while read).
  std::chrono::milliseconds hold_in_body{0};
};

class RecordingHttpServer {
 public:
  explicit RecordingHttpServer(std::string path);
  ~RecordingHttpServer();
  RecordingHttpServer(const RecordingHttpServer&) = delete;
  RecordingHttpServer& operator=(const RecordingHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string base_url() const;
  std::string url() const { return base_url() + path_; }

  void set_answer(CannedAnswer answer);
  std::vector<RecordedRequest> requests() const;

 private:
  // Waits up to `hold`; returns false when the server is shutting down.
  bool hold(std::chrono::milliseconds hold);

  std::string path_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  CannedAnswer answer_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace murlowen::testing
