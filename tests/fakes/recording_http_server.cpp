/*
 * Records GET and POST requests and answers them from a table keyed by method and path, optionally
 * holding back the head or the second half of the body. One handler serves both methods on
 * httplib's threads, and it shares the routes, the record and the stopping flag with the test
 * under one mutex. Shutdown raises the flag and wakes the holds before it stops the server, since
 * a handler still waiting would keep the listening thread from finishing.
 */
#include "fakes/recording_http_server.hpp"

#include <httplib.h>

#include <stdexcept>

#include "util/text.hpp"

namespace murlowen::testing {

RecordingHttpServer::RecordingHttpServer() : server_(std::make_unique<httplib::Server>()) {
  // One request per connection: a stop never waits on an idle kept-alive connection.
  server_->set_keep_alive_max_count(1);
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest record{req.method, req.path, {}, req.body};
    for (const auto& [name, value] : req.headers) {
      record.headers[util::to_lower_ascii(name)] = value;
    }
    CannedResponse answer{404, "no such route", "text/plain"};
    {
      // The request is recorded before any hold, so a test can see it while its answer is still
      // held back. The answer is copied out because hold() takes this same mutex, which must be
      // free by then.
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(record));
      if (const auto it = routes_.find(req.method + " " + req.path); it != routes_.end()) {
        answer = it->second;
      }
    }
    if (!hold(answer.hold_before_head)) return;
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.hold_in_body.count() == 0) {
      res.set_content(answer.body, answer.content_type);
      return;
    }
    res.set_content_provider(answer.body.size(), answer.content_type,
                             [this, body = answer.body, hold_for = answer.hold_in_body](
                                 std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // httplib calls this again with a higher offset until the full size
                               // is written. For a 64-byte body the first call writes 32 bytes;
                               // the next has offset 32, waits, then writes the other 32.
                               // Returning false gives up the response.
                               const std::size_t half = body.size() / 2;
                               if (offset < half) return sink.write(body.data(), half);
                               if (!hold(hold_for)) return false;
                               return sink.write(body.data() + offset, body.size() - offset);
                             });
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  // Binding apart from listening makes the port known before the thread starts.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake HTTP server could not bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the accept loop runs would be lost and leave the thread listening forever.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

RecordingHttpServer::~RecordingHttpServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  thread_.join();
}

void RecordingHttpServer::respond(const std::string& method, const std::string& path,
                                  CannedResponse response) {
  std::lock_guard lock(mutex_);
  routes_[method + " " + path] = std::move(response);
}

std::string RecordingHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> RecordingHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> RecordingHttpServer::requests_to(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

bool RecordingHttpServer::hold(std::chrono::milliseconds hold) {
  std::unique_lock lock(mutex_);
  // The predicate also catches a stop raised before the wait began. A zero hold skips the wait but
  // still reports a stop.
  if (hold.count() > 0) stop_cv_.wait_for(lock, hold, [this] { return stopping_; });
  return !stopping_;
}

}  // namespace murlowen::testing
