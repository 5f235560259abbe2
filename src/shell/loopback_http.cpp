#include "shell/loopback_http.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace murlowen::shell::http {
namespace {

// How soon accepting is tried again after the system ran out of descriptors or memory.
constexpr guint kAcceptRetryMs = 100;
constexpr std::size_t kReadChunk = 4096;

const char* reason_phrase(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

bool announces_body(const Request& request) {
  if (request.header("transfer-encoding")) return true;
  const auto length = request.header("content-length");
  return length && *length != "0";
}

bool wants_close(const Request& request) {
  const auto connection = request.header("connection");
  std::string value(connection.value_or(""));
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (request.http10) return value.find("keep-alive") == std::string::npos;
  return value.find("close") != std::string::npos;
}

}  // namespace

Response text_response(unsigned status, std::string_view text) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body.reset(g_bytes_new(text.data(), text.size()));
  return response;
}

// One accepted connection: reads a request head, answers it, and waits for the next.
class Connection {
 public:
  Connection(LoopbackServer& server, util::UniqueFd fd) : server_(server), fd_(std::move(fd)) {
    wait_for_request();
  }

 private:
  friend class LoopbackServer;

  void wait_for_request() {
    deadline_ = server_.attach(
        g_timeout_source_new(static_cast<guint>(server_.limits_.request_time.count())),
        &Connection::on_deadline, this);
    if (!in_.empty() && handle_buffered()) return;
    watch(G_IO_IN, &Connection::on_readable);
  }

  void watch(GIOCondition condition, GUnixFDSourceFunc callback) {
    io_ = server_.attach(g_unix_fd_source_new(fd_.get(), condition), G_SOURCE_FUNC(callback), this);
  }

  static gboolean on_deadline(gpointer self) {
    auto* connection = static_cast<Connection*>(self);
    connection->server_.finish(connection);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(int, GIOCondition, gpointer self) {
    auto* connection = static_cast<Connection*>(self);
    return connection->read_some() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  static gboolean on_writable(int, GIOCondition, gpointer self) {
    auto* connection = static_cast<Connection*>(self);
    return connection->write_some() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  // False once the read watch is no longer wanted (or this connection is gone).
  bool read_some() {
    char chunk[kReadChunk];
    // Never more than the head's bound is held, whatever the peer sends.
    const std::size_t room = std::min(sizeof chunk, kMaxHeadBytes - in_.size());
    const ssize_t n = ::recv(fd_.get(), chunk, room, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) {
      server_.finish(this);
      return false;
    }
    in_.append(chunk, static_cast<std::size_t>(n));
    return !handle_buffered();
  }

  // Answers the head in `in_` if it is there; true when an answer has started.
  bool handle_buffered() {
    HeadParse parsed = parse_head(in_);
    switch (parsed.status) {
      case HeadParse::Status::Incomplete:
        return false;
      case HeadParse::Status::TooLarge:
        start_answer(text_response(431, "request head too large"), false, true);
        return true;
      case HeadParse::Status::Bad:
        start_answer(text_response(400, "bad request"), false, true);
        return true;
      case HeadParse::Status::Complete:
        break;
    }
    in_.erase(0, parsed.consumed);
    const Request& request = parsed.request;
    const bool head_only = request.method == "HEAD";
    // Nothing after the head is ever read: a request that brings more is answered and closed.
    if (request.method != "GET" && !head_only) {
      Response refusal = text_response(405, "only GET and HEAD");
      refusal.headers.emplace_back("Allow", "GET, HEAD");
      start_answer(std::move(refusal), false, true);
    } else if (announces_body(request)) {
      start_answer(text_response(413, "a request body is not accepted"), head_only, true);
    } else {
      start_answer(server_.handler_(request), head_only, wants_close(request));
    }
    return true;
  }

  void start_answer(Response response, bool head_only, bool close) {
    io_.reset();
    deadline_.reset();
    close_after_ = close;
    const std::size_t length = response.body ? g_bytes_get_size(response.body.get()) : 0;
    out_ = fmt::format("HTTP/1.1 {} {}\r\n", response.status, reason_phrase(response.status));
    for (const auto& [name, value] : response.headers)
      out_ += fmt::format("{}: {}\r\n", name, value);
    out_ += fmt::format("Content-Length: {}\r\n", length);
    if (close) out_ += "Connection: close\r\n";
    out_ += "\r\n";
    body_ = head_only ? platform::glib::Bytes() : std::move(response.body);
    sent_ = 0;
    if (write_some()) watch(G_IO_OUT, &Connection::on_writable);
  }

  // Sends what the socket takes; false once the write watch is no longer wanted.
  bool write_some() {
    const std::size_t body_size = body_ ? g_bytes_get_size(body_.get()) : 0;
    const std::size_t total = out_.size() + body_size;
    bool progressed = false;
    while (sent_ < total) {
      const char* data;
      std::size_t left;
      if (sent_ < out_.size()) {
        data = out_.data() + sent_;
        left = out_.size() - sent_;
      } else {
        data = static_cast<const char*>(g_bytes_get_data(body_.get(), nullptr)) +
               (sent_ - out_.size());
        left = total - sent_;
      }
      const ssize_t n = ::send(fd_.get(), data, left, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        server_.finish(this);
        return false;
      }
      sent_ += static_cast<std::size_t>(n);
      progressed = true;
    }
    if (sent_ < total) {
      if (progressed || !deadline_) {
        deadline_ = server_.attach(
            g_timeout_source_new(static_cast<guint>(server_.limits_.write_stall.count())),
            &Connection::on_deadline, this);
      }
      return true;
    }
    io_.reset();
    deadline_.reset();
    body_.reset();
    out_.clear();
    if (close_after_) {
      // The peer sees the answer end before the socket closes.
      ::shutdown(fd_.get(), SHUT_WR);
      server_.finish(this);
      return false;
    }
    wait_for_request();
    return false;
  }

  LoopbackServer& server_;
  util::UniqueFd fd_;
  std::string in_;
  std::string out_;
  platform::glib::Bytes body_;
  std::size_t sent_ = 0;
  bool close_after_ = false;
  AttachedSource io_;
  AttachedSource deadline_;
};

util::Result<std::unique_ptr<LoopbackServer>> LoopbackServer::listen(Handler handler,
                                                                     Limits limits) {
  util::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return util::make_error(std::strerror(errno)).context("media server");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Loopback only: nothing outside this computer can reach it.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return util::make_error(std::strerror(errno)).context("media server");
  }
  std::unique_ptr<LoopbackServer> server(
      new LoopbackServer(std::move(handler), limits, std::move(listener), ntohs(address.sin_port)));
  server->watch_listener();
  return server;
}

LoopbackServer::LoopbackServer(Handler handler, Limits limits, util::UniqueFd listener,
                               std::uint16_t port)
    : handler_(std::move(handler)),
      limits_(limits),
      listener_(std::move(listener)),
      port_(port),
      context_(g_main_context_ref_thread_default()) {}

LoopbackServer::~LoopbackServer() {
  accept_watch_.reset();
  retry_.reset();
  connections_.clear();
}

AttachedSource LoopbackServer::attach(GSource* source, GSourceFunc callback, gpointer data) const {
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, context_.get());
  return AttachedSource(source);
}

void LoopbackServer::watch_listener() {
  if (accept_watch_ || retry_ || connections_.size() >= limits_.max_connections) return;
  accept_watch_ = attach(g_unix_fd_source_new(listener_.get(), G_IO_IN),
                         G_SOURCE_FUNC(&LoopbackServer::on_acceptable), this);
}

gboolean LoopbackServer::on_acceptable(int, GIOCondition, gpointer self) {
  static_cast<LoopbackServer*>(self)->accept_waiting();
  return G_SOURCE_CONTINUE;
}

gboolean LoopbackServer::on_retry(gpointer self) {
  auto* server = static_cast<LoopbackServer*>(self);
  // The main loop keeps its own reference while this runs, so the source may go now.
  server->retry_.reset();
  server->watch_listener();
  return G_SOURCE_REMOVE;
}

void LoopbackServer::accept_waiting() {
  while (connections_.size() < limits_.max_connections) {
    util::UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.valid()) {
      connections_.push_back(std::make_unique<Connection>(*this, std::move(fd)));
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    // Out of descriptors or memory: the waiting connection stays queued and readable, so
    // watching on would spin. Pause, and try again shortly or when a connection ends.
    accept_watch_.reset();
    retry_ = attach(g_timeout_source_new(kAcceptRetryMs), &LoopbackServer::on_retry, this);
    return;
  }
  accept_watch_.reset();
}

void LoopbackServer::finish(Connection* connection) {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->get() == connection) {
      connections_.erase(it);
      break;
    }
  }
  retry_.reset();
  watch_listener();
}

}  // namespace murlowen::shell::http
