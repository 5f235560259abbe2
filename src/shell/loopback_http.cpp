#include "shell/loopback_http.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <glib-unix.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace murlowen::shell::http {
namespace {

// How soon accepting is tried again after the system ran out of descriptors or memory.
constexpr guint kAcceptRetryMs = 100;
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kAcceptBatch = 16;
// Descriptors left free for the answers when the connections have used up the rest.
constexpr std::size_t kSpareDescriptors = 8;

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
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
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
  Connection(LoopbackServer& server, util::UniqueFd fd)
      : server_(server),
        fd_(std::move(fd)),
        target_(std::make_shared<Reply::Target>(
            Reply::Target{this, platform::glib::Owned<GMainContext, g_main_context_unref>(
                                    g_main_context_ref(server.context_.get()))})) {}
  ~Connection() { target_->connection = nullptr; }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits for the first head, taking at once what has already arrived. May end the connection.
  void start() {
    wait_for_request();
    read_some();
  }

  bool waiting_for_head() const { return waiting_for_head_; }
  std::chrono::steady_clock::time_point waiting_since() const { return waiting_since_; }

  // The answer a handler gave later.
  void answer_later(Response response) {
    if (!awaiting_reply_) return;
    awaiting_reply_ = false;
    start_answer(std::move(response), head_only_, close_after_);
  }

 private:
  void wait_for_request() {
    waiting_for_head_ = true;
    waiting_since_ = std::chrono::steady_clock::now();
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
      stop_waiting();
      head_only_ = head_only;
      close_after_ = wants_close(request);
      awaiting_reply_ = true;
      if (auto now = server_.handler_(request, Reply(target_))) answer_later(std::move(*now));
    }
    return true;
  }

  void stop_waiting() {
    waiting_for_head_ = false;
    io_.reset();
    deadline_.reset();
  }

  void start_answer(Response response, bool head_only, bool close) {
    stop_waiting();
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

  // Sends what the socket takes, head and body in one call, so a small answer leaves in one
  // segment; false once the write watch is no longer wanted.
  bool write_some() {
    std::size_t body_size = 0;
    const char* body =
        body_ ? static_cast<const char*>(g_bytes_get_data(body_.get(), &body_size)) : nullptr;
    const std::size_t total = out_.size() + body_size;
    bool progressed = false;
    while (sent_ < total) {
      iovec parts[2];
      msghdr message{};
      message.msg_iov = parts;
      if (sent_ < out_.size()) {
        parts[message.msg_iovlen++] = {out_.data() + sent_, out_.size() - sent_};
      }
      const std::size_t body_sent = sent_ > out_.size() ? sent_ - out_.size() : 0;
      if (body_size > body_sent) {
        parts[message.msg_iovlen++] = {const_cast<char*>(body) + body_sent, body_size - body_sent};
      }
      const ssize_t n = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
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
  std::shared_ptr<Reply::Target> target_;
  std::string in_;
  std::string out_;
  platform::glib::Bytes body_;
  std::size_t sent_ = 0;
  bool close_after_ = false;
  bool head_only_ = false;
  bool awaiting_reply_ = false;
  bool waiting_for_head_ = false;
  std::chrono::steady_clock::time_point waiting_since_;
  AttachedSource io_;
  AttachedSource deadline_;
};

void Reply::send(Response response) const {
  struct Delivery {
    std::shared_ptr<Target> target;
    Response response;
  };
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        auto* delivery = static_cast<Delivery*>(data);
        if (delivery->target->connection != nullptr) {
          delivery->target->connection->answer_later(std::move(delivery->response));
        }
        return G_SOURCE_REMOVE;
      },
      new Delivery{target_, std::move(response)},
      +[](gpointer data) { delete static_cast<Delivery*>(data); });
  g_source_attach(source, target_->context.get());
  g_source_unref(source);
}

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
      capacity_(limits.max_connections),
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
  if (accept_watch_ || retry_) return;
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
  // A few at a time, so the heads of those just taken are read before more come in.
  for (std::size_t taken = 0; taken < kAcceptBatch; ++taken) {
    while (connections_.size() >= capacity_) {
      if (!make_room()) {
        pause_accepting();
        return;
      }
    }
    util::UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.valid()) {
      // Answers go out as soon as they are written, never held for an acknowledgement.
      const int on = 1;
      ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      connections_.push_back(std::make_unique<Connection>(*this, std::move(fd)));
      connections_.back()->start();
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EMFILE || errno == ENFILE) {
      // Out of descriptors: from now on hold fewer connections, leaving some for the answers'
      // files, and let those that wait longest for a head make room.
      const std::size_t held = connections_.size();
      capacity_ = std::max<std::size_t>(1, held - std::min(held, kSpareDescriptors));
      if (held >= capacity_ && make_room()) continue;
    }
    // Nothing to give up: the waiting connection stays queued and readable, so watching on
    // would spin. Pause, and try again shortly or when a connection ends.
    accept_watch_.reset();
    retry_ = attach(g_timeout_source_new(kAcceptRetryMs), &LoopbackServer::on_retry, this);
    return;
  }
}

Connection* LoopbackServer::longest_waiting() const {
  Connection* oldest = nullptr;
  for (const auto& connection : connections_) {
    if (connection->waiting_for_head() &&
        (oldest == nullptr || connection->waiting_since() < oldest->waiting_since())) {
      oldest = connection.get();
    }
  }
  return oldest;
}

bool LoopbackServer::make_room() {
  Connection* oldest = longest_waiting();
  if (oldest == nullptr ||
      std::chrono::steady_clock::now() - oldest->waiting_since() < limits_.head_grace) {
    return false;
  }
  drop(oldest);
  return true;
}

void LoopbackServer::pause_accepting() {
  accept_watch_.reset();
  const Connection* oldest = longest_waiting();
  // Every connection is being answered: the first to end resumes accepting.
  if (oldest == nullptr) return;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      oldest->waiting_since() + limits_.head_grace - std::chrono::steady_clock::now());
  retry_ = attach(g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(left.count(), 1))),
                  &LoopbackServer::on_retry, this);
}

void LoopbackServer::finish(Connection* connection) {
  // One that ends by itself gives back a place lost when the descriptors ran out.
  if (capacity_ < limits_.max_connections) ++capacity_;
  drop(connection);
}

void LoopbackServer::drop(Connection* connection) {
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
