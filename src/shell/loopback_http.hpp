#pragma once
// A small HTTP/1.1 server on 127.0.0.1 that answers GET and HEAD only, on the thread's main
// context. Built to stay up whatever a local process sends: it never reads a request body (a
// request that announces one, or any other method, is refused on its head), a head is read
// within a fixed bound and time, a client that stops reading is dropped, and connections are
// capped. Idle connections cannot keep others out: when the table is full, or the descriptors run
// out, the connection that has waited longest for its head makes room. A handler may answer later
// from another thread, so slow work never holds the loop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/glib_handles.hpp"
#include "shell/http_request.hpp"
#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace murlowen::shell::http {

struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  platform::glib::Bytes body;  // may be null: no body
};

// Makes a short plain-text answer.
Response text_response(unsigned status, std::string_view text);

struct Limits {
  // To receive a whole request head, counted from when the connection starts waiting for it;
  // an idle kept-alive connection and one that trickles its head are closed alike.
  std::chrono::milliseconds request_time{2'000};
  // A client that takes none of its answer for this long is dropped.
  std::chrono::milliseconds write_stall{30'000};
  // Connections held at once. When full, a new connection takes the place of the one that has
  // waited longest for a head, once that one has had `head_grace`; until then it waits in the
  // listening socket's queue. The queue therefore moves at least max_connections per grace.
  std::size_t max_connections = 128;
  std::chrono::milliseconds head_grace{50};
};

// One owned GSource attached to a main context; destroyed (detached) with its owner.
struct DestroySource {
  void operator()(GSource* source) const noexcept {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using AttachedSource = std::unique_ptr<GSource, DestroySource>;

class Connection;

// Hands an answer to the connection that asked, once, from any thread; dropped when that
// connection has gone meanwhile.
class Reply {
 public:
  void send(Response response) const;

  // The connection, null once it has gone, and the context it is served on.
  struct Target {
    Connection* connection;
    platform::glib::Owned<GMainContext, g_main_context_unref> context;
  };

 private:
  friend class Connection;
  explicit Reply(std::shared_ptr<Target> target) : target_(std::move(target)) {}
  std::shared_ptr<Target> target_;
};

class LoopbackServer {
 public:
  // Answers at once with a response, or returns nothing and answers later through the reply.
  using Handler = std::function<std::optional<Response>(const Request&, Reply)>;

  static util::Result<std::unique_ptr<LoopbackServer>> listen(Handler handler, Limits limits);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  friend class Connection;
  LoopbackServer(Handler handler, Limits limits, util::UniqueFd listener, std::uint16_t port);

  static gboolean on_acceptable(int fd, GIOCondition condition, gpointer self);
  static gboolean on_retry(gpointer self);
  void accept_waiting();
  void watch_listener();
  Connection* longest_waiting() const;
  // Closes the connection that has waited longest for its head, if it has had its grace.
  bool make_room();
  // Stops accepting until a connection can make room.
  void pause_accepting();
  // Ends a connection that is done, timed out or closed by its peer.
  void finish(Connection* connection);
  // Ends a connection made to make room, keeping the table as small as it is.
  void drop(Connection* connection);
  AttachedSource attach(GSource* source, GSourceFunc callback, gpointer data) const;

  Handler handler_;
  Limits limits_;
  util::UniqueFd listener_;
  std::uint16_t port_;
  std::size_t capacity_;  // max_connections, or fewer once the descriptors ran out
  platform::glib::Owned<GMainContext, g_main_context_unref> context_;
  std::list<std::unique_ptr<Connection>> connections_;
  AttachedSource accept_watch_;
  AttachedSource retry_;
};

}  // namespace murlowen::shell::http
