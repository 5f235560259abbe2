// The shared HTTP client against a loopback server: redirect policy, answers ended at the head,
// bodies through a sink, cancelling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "fakes/recording_http_server.hpp"
#include "net/http_client.hpp"

namespace murlowen::net {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::RecordingHttpServer;

// The exact length of the /sized body, which the sink test compares with the announced length and
// the bytes received.
constexpr std::size_t kSizedBytes = 300'000;

// The body stays empty, so a redirect returned as the answer has an empty body too.
CannedResponse redirect(const std::string& to) {
  return {.status = 302, .headers = {{"Location", to}}};
}

// /hop/N redirects N times before "arrived"; /loop redirects to itself; /elsewhere redirects out
// of http; /stall sends its head and half its body, then waits until the server stops; /sized
// sends kSizedBytes with a length; /missing answers 404.
class LoopbackServer : public RecordingHttpServer {
 public:
  LoopbackServer() {
    respond("GET", "/hop/0", {200, "arrived", "text/plain"});
    for (int left = 1; left <= 2; ++left) {
      respond("GET", "/hop/" + std::to_string(left), redirect("/hop/" + std::to_string(left - 1)));
    }
    respond("GET", "/loop", redirect("/loop"));
    respond("GET", "/elsewhere", redirect("file:///etc/hostname"));
    // Of the 64 bytes, 32 are sent before the hold. The 24 hours outlast the time-outs used here,
    // and the server's destructor wakes the hold, so no test waits for it.
    respond("GET", "/stall",
            {.body = std::string(64, 'a'), .content_type = "text/plain", .hold_in_body = 24h});
    respond("GET", "/sized", {200, std::string(kSizedBytes, 'z'), "application/octet-stream"});
    respond("GET", "/missing", {404, "nope", "text/plain"});
  }
};

// Makes a new client for one exchange, so no state of a client passes from one case to the next.
// Without a sink the body is expected in the exchange; with one it is expected to stay empty
// there.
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
  // /hop/2 needs two redirects to reach "arrived". A limit of 10 gets there, and a limit of 1
  // follows the first, meets the second at /hop/1 and fails. A limit of 0 is different in kind:
  // nothing is followed, and the first 302 is itself a successful answer.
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
    // When following fails there must be no head at all, so that a 302 met on the way is not
    // mistaken for the answer.
    if (c.status == 0) {
      EXPECT_FALSE(exchange.head);
      ASSERT_TRUE(exchange.failure);
      EXPECT_EQ(exchange.failure->kind, Failure::Kind::Transfer);
      EXPECT_FALSE(exchange.failure->description().empty());
      continue;
    }
    ASSERT_TRUE(exchange.head) << exchange.failure->long_description();
    // The message is evaluated only when the check fails, which is exactly when `failure` holds a
    // value to describe.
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

  // The same route with its body read: the head arrives and is kept, then the body stalls past 300
  // ms, so the exchange carries both a head and a failure.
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
  // The cap lies one byte under the body, at 299,999 against 300,000, so it tests the limit at its
  // edge. The refusing sink takes one chunk and turns down the second, which relies on the body
  // arriving in more than one chunk.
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
      // The start must be reported once, before the first chunk.
      EXPECT_EQ(starts, 1);
      // Refusing before the counters move keeps `chunks` at the number taken, so it can be
      // compared with refuse_after below.
      if (c.refuse_after != 0 && chunks == c.refuse_after) return util::Error("disk full");
      ++chunks;
      bytes += chunk.size();
      return {};
    };
    ClientOptions options = c.options;
    options.total_timeout = 30s;
    const auto exchange = get(options, server.url(c.path), BodyMode::Read, &sink);
    // Holds for failures as well: with a sink, no part of the body is kept in the exchange.
    EXPECT_TRUE(exchange.body.empty());
    if (!c.failure) {
      EXPECT_FALSE(exchange.failure) << exchange.failure->long_description();
      EXPECT_EQ(starts, 1);
      // The announced length has to be present and match the full size; an empty optional would
      // not compare equal.
      EXPECT_EQ(announced, kSizedBytes);
      EXPECT_EQ(bytes, kSizedBytes);
      continue;
    }
    ASSERT_TRUE(exchange.failure);
    EXPECT_EQ(exchange.failure->kind, *c.failure);
    if (c.refuse_after != 0) {
      EXPECT_EQ(chunks, c.refuse_after);
      // The sink's own error text must come through unchanged as the description of the failure.
      EXPECT_EQ(exchange.failure->description(), "disk full");
    }
    // The 404 body, "nope", must not be handed to the sink, while the status is still reported in
    // the failure.
    if (*c.failure == Failure::Kind::ErrorStatus) {
      EXPECT_EQ(exchange.failure->status, 404);
      EXPECT_EQ(bytes, 0u);
    }
    // No failing case may deliver the full body: it is refused after one chunk, cut off by the cap
    // or never passed on.
    EXPECT_LT(bytes, kSizedBytes);
  }
}

TEST(HttpClient, ARaisedCancelFlagStopsTheExchange) {
  LoopbackServer server;
  // Raised before the exchange begins. If the flag were ignored, /stall would hold until the
  // 60-second time-out and the failure would be of kind Transfer, not Cancelled.
  std::atomic<bool> cancel = true;
  const auto exchange = get({.total_timeout = 60s, .cancel = &cancel}, server.url("/stall"));
  ASSERT_TRUE(exchange.failure);
  EXPECT_EQ(exchange.failure->kind, Failure::Kind::Cancelled);
}

}  // namespace
}  // namespace murlowen::net
