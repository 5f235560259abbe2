/*
 * Answers HTTP requests on a server thread from a table of canned routes and records each request
 * it handles. The test thread and the handlers share the routes, the records and the stop flag
 * under one mutex. Construction returns once the server is accepting, and destruction wakes
 * delayed answers before it joins the thread.
 */
#include "fakes/fake_http_endpoint.hpp"

#include <httplib.h>

#include <stdexcept>

#include "util/text.hpp"

namespace murlowen::testing {

FakeHttpEndpoint::FakeHttpEndpoint() : server_(std::make_unique<httplib::Server>()) {
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest record{req.method, req.path, {}, req.body};
    for (const auto& [name, value] : req.headers) {
      // If a header name is repeated, the last value wins.
      record.headers[util::to_lower_ascii(name)] = value;
    }
    CannedResponse answer{404, "no such route", "text/plain", {}};
    {
      std::unique_lock lock(mutex_);
      // Recorded before the route lookup and the delay, so unknown routes are recorded too and a
      // test can see a request whose answer is still pending.
      requests_.push_back(std::move(record));
      if (const auto it = routes_.find(req.method + " " + req.path); it != routes_.end()) {
        answer = it->second;
      }
      if (answer.delay.count() > 0) {
        // The wait releases the mutex, so other requests and respond() go on meanwhile. The answer
        // is already a copy, so a route changed now does not alter it.
        stopping_cv_.wait_for(lock, answer.delay, [this] { return stopping_; });
      }
    }
    res.status = answer.status;
    res.set_content(answer.body, answer.content_type);
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  // Thrown before the thread starts, so no joinable thread is destroyed.
  if (port_ <= 0) throw std::runtime_error("fake HTTP endpoint could not bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server whose accept loop has begun.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpEndpoint::~FakeHttpEndpoint() {
  {
    std::lock_guard lock(mutex_);
    // Set before stop() and join(): otherwise the join could last as long as the longest delay
    // still running.
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  thread_.join();
}

void FakeHttpEndpoint::respond(const std::string& method, const std::string& path,
                               CannedResponse response) {
  std::lock_guard lock(mutex_);
  routes_[method + " " + path] = std::move(response);
}

std::string FakeHttpEndpoint::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeHttpEndpoint::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeHttpEndpoint::requests_to(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

}  // namespace murlowen::testing
