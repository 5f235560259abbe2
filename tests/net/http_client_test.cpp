// The shared HTTP client against a loopback server: redirect policy, answers ended at the head,
// bodies through a sink, cancelling.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "net/http_client.hpp"

namespace murlowen::net {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kSizedBytes = 300'000;

// 127.0.0.1 on a free port. /hop/N redirects N times before "arrived"; /loop redirects to itself;
// /elsewhere redirects out of http; /stall sends its head and half its body, then waits until the
// server stops; /sized sends kSizedBytes with a length; /missing answers 404.
class LoopbackServer {
 public:
  LoopbackServer() {
    server_.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left == 0) return res.set_content("arrived", "text/plain");
      res.set_redirect("/hop/" + std::to_string(left - 1), 302);
    });
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/loop", 302);
    });
    server_.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/hostname", 302);
    });
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(64, "text/plain",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0)
                                   return sink.write(std::string(32, 'a').data(), 32);
                                 std::unique_lock lock(mutex_);
                                 stop_cv_.wait(lock, [this] { return stopping_; });
                                 return false;
                               });
    });
    server_.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kSizedBytes, 'z'), "application/octet-stream");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

Exchange get(const ClientOptions& options, const std::string& url, BodyMode mode = BodyMode::Read,
             const BodySink* sink = nullptr) {
  auto client = HttpClient::create(options);
  EXPECT_TRUE(client.ok());
  return client->send(Request{.url = url}, mode, sink);
}

TEST(HttpClient, RedirectsAreFollowedOnlyAsConfigured) {
  struct Case {
    const char* name;
    long max_redirects;
    const char* path;
    BodyMode mode;
    long status;  // of the answer; 0: no answer, the exchange failed
    const char* body;
  };
  const Case cases[] = {
      {"not followed: the redirect is the answer", 0, "/hop/2", BodyMode::Read, 302, ""},
      {"followed to the end", 10, "/hop/2", BodyMode::Read, 200, "arrived"},
      {"a followed redirect's head does not end a skipped body", 10, "/hop/2", BodyMode::Skip, 200,
       ""},
      {"more than allowed", 1, "/hop/2", BodyMode::Read, 0, ""},
      {"a loop", 5, "/loop", BodyMode::Read, 0, ""},
      {"out of http", 10, "/elsewhere", BodyMode::Read, 0, ""},
  };
  LoopbackServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto exchange =
        get({.total_timeout = 30s, .max_redirects = c.max_redirects}, server.url(c.path), c.mode);
    if (c.status == 0) {
      EXPECT_FALSE(exchange.head);
      ASSERT_TRUE(exchange.failure);
      EXPECT_EQ(exchange.failure->kind, Failure::Kind::Transfer);
      EXPECT_FALSE(exchange.failure->description().empty());
      continue;
    }
    ASSERT_TRUE(exchange.head) << exchange.failure->long_description();
    EXPECT_FALSE(exchange.failure) << exchange.failure->long_description();
    EXPECT_EQ(exchange.head->status, c.status);
    EXPECT_EQ(exchange.body, c.body);
  }
}

TEST(HttpClient, SkippingTheBodyEndsAtTheHead) {
  LoopbackServer server;
  // Without the skip this waits out the whole time-out and fails.
  const auto skipped = get({.total_timeout = 60s}, server.url("/stall"), BodyMode::Skip);
  ASSERT_TRUE(skipped.head);
  EXPECT_EQ(skipped.head->status, 200);
  EXPECT_EQ(skipped.head->content_type, "text/plain");
  EXPECT_FALSE(skipped.failure);
  EXPECT_TRUE(skipped.body.empty());

  const auto read = get({.total_timeout = 300ms}, server.url("/stall"));
  ASSERT_TRUE(read.head);
  ASSERT_TRUE(read.failure);
  EXPECT_EQ(read.failure->kind, Failure::Kind::Transfer);
  EXPECT_NE(read.failure->description().find("timed out"), std::string::npos)
      << read.failure->description();
}

TEST(HttpClient, SinkTakesTheBodyOrStopsIt) {
  struct Case {
    const char* name;
    const char* path;
    ClientOptions options;
    std::size_t refuse_after;  // chunks taken before the sink refuses; 0: never refuses
    std::optional<Failure::Kind> failure;
  };
  const Case cases[] = {
      {"whole", "/sized", {}, 0, std::nullopt},
      {"refused by the sink", "/sized", {}, 1, Failure::Kind::Refused},
      {"over the cap", "/sized", {.max_body_bytes = kSizedBytes - 1}, 0, Failure::Kind::TooLarge},
      {"an error status never reaches the sink",
       "/missing",
       {.fail_on_error_status = true},
       0,
       Failure::Kind::ErrorStatus},
  };
  LoopbackServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int starts = 0;
    std::optional<std::uint64_t> announced;
    std::size_t chunks = 0;
    std::size_t bytes = 0;
    BodySink sink;
    sink.started = [&](std::optional<std::uint64_t> length) {
      ++starts;
      announced = length;
    };
    sink.chunk = [&](std::string_view chunk) -> util::Result<void> {
      EXPECT_EQ(starts, 1);
      if (c.refuse_after != 0 && chunks == c.refuse_after) return util::Error("disk full");
      ++chunks;
      bytes += chunk.size();
      return {};
    };
    ClientOptions options = c.options;
    options.total_timeout = 30s;
    const auto exchange = get(options, server.url(c.path), BodyMode::Read, &sink);
    EXPECT_TRUE(exchange.body.empty());
    if (!c.failure) {
      EXPECT_FALSE(exchange.failure) << exchange.failure->long_description();
      EXPECT_EQ(starts, 1);
      EXPECT_EQ(announced, kSizedBytes);
      EXPECT_EQ(bytes, kSizedBytes);
      continue;
    }
    ASSERT_TRUE(exchange.failure);
    EXPECT_EQ(exchange.failure->kind, *c.failure);
    if (c.refuse_after != 0) {
      EXPECT_EQ(chunks, c.refuse_after);
      EXPECT_EQ(exchange.failure->description(), "disk full");
    }
    if (*c.failure == Failure::Kind::ErrorStatus) {
      EXPECT_EQ(exchange.failure->status, 404);
      EXPECT_EQ(bytes, 0u);
    }
    EXPECT_LT(bytes, kSizedBytes);
  }
}

TEST(HttpClient, ARaisedCancelFlagStopsTheExchange) {
  LoopbackServer server;
  std::atomic<bool> cancel = true;
  const auto exchange = get({.total_timeout = 60s, .cancel = &cancel}, server.url("/stall"));
  ASSERT_TRUE(exchange.failure);
  EXPECT_EQ(exchange.failure->kind, Failure::Kind::Cancelled);
}

}  // namespace
}  // namespace murlowen::net
