#include "fakes/recording_http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace murlowen::testing {

RecordingHttpServer::RecordingHttpServer(std::string path)
    : path_(std::move(path)), server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_max_count(1);
  server_->Post(path_, [this](const httplib::Request& req, httplib::Response& res) {
    CannedAnswer answer;
    {
      std::lock_guard lock(mutex_);
      RecordedRequest recorded{req.method, req.path, {}, req.body};
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        recorded.headers[lower] = value;
      }
      requests_.push_back(std::move(recorded));
      answer = answer_;
    }
    if (!hold(answer.hold_before_head)) return;
    res.status = answer.status;
    if (answer.hold_in_body.count() == 0) {
      res.set_content(answer.body, answer.content_type.c_str());
      return;
    }
    const auto hold_for = answer.hold_in_body;
    res.set_content_provider(answer.body.size(), answer.content_type.c_str(),
                             [this, body = answer.body, hold_for](std::size_t offset, std::size_t,
                                                                  httplib::DataSink& sink) {
                               const std::size_t half = body.size() / 2;
                               if (offset < half) return sink.write(body.data(), half);
                               if (!hold(hold_for)) return false;
                               return sink.write(body.data() + offset, body.size() - offset);
                             });
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind a loopback port");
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
  if (thread_.joinable()) thread_.join();
}

std::string RecordingHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void RecordingHttpServer::set_answer(CannedAnswer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

std::vector<RecordedRequest> RecordingHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool RecordingHttpServer::hold(std::chrono::milliseconds hold) {
  std::unique_lock lock(mutex_);
  if (hold.count() > 0) stop_cv_.wait_for(lock, hold, [this] { return stopping_; });
  return !stopping_;
}

}  // namespace murlowen::testing
