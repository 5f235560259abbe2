/*
 * Runs a blocking WebSocket server on loopback. One acceptor thread registers each TCP connection
 * and starts a thread for it, which reads the HTTP upgrade request, hands a FakeSttConnection to
 * the current handler and finally marks the record as over. Threads meet in Shared, under one
 * mutex; update changes a record there and wakes whoever waits on the condition variable. A
 * handler calls accept before it reads or sends messages, and once a connection is marked gone,
 * reads and sends return at once. The stock echo handler is built from the same public helpers
 * that tests use.
 */
#include "fakes/fake_stt_server.hpp"

// Beast's HTTP parser trips a known false positive of this warning at -O2.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstring>
#include <set>
#include <variant>

#include "util/text.hpp"

namespace murlowen::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The mutex guards stopping, records, open_fds, threads and handler. listen_fd and tls are set
// before the acceptor thread starts and stay unchanged afterwards, so they are read without it.
struct FakeSttServer::Shared {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<FakeSttRecord> records;
  std::set<int> open_fds;
  std::vector<std::thread> threads;
  FakeSttHandler handler = echo_handler();
  int listen_fd = -1;
  std::unique_ptr<asio::ssl::context> tls;
};

// The streams refer to io, so io is declared before ws and is destroyed after it.
struct FakeSttConnection::Impl {
  asio::io_context io;  // for the blocking stream objects only; never run
  std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  int fd = -1;
  // Touched only by the connection's own thread, hence no lock.
  bool gone = false;

  // Passes the concrete stream to f, so one generic lambda serves plain and TLS connections. f
  // must return the same type for both.
  template <typename F>
  auto with_ws(F&& f) {
    return std::visit([&](auto& ws) { return f(*ws); }, ws);
  }
};

// ---- connection helpers --------------------------------------------------------------------

FakeSttConnection::FakeSttConnection(FakeSttServer& server, std::size_t index,
                                     std::unique_ptr<Impl> impl)
    : server_(server), index_(index), impl_(std::move(impl)) {}

FakeSttConnection::~FakeSttConnection() = default;

void FakeSttConnection::accept() {
  beast::error_code ec;
  // serve has already taken the upgrade request off the socket, so it is passed in rather than
  // read again.
  impl_->with_ws([&](auto& ws) { ws.accept(impl_->request, ec); });
  if (ec) {
    impl_->gone = true;
    return;
  }
  server_.update(index_, [](FakeSttRecord& r) { r.accepted = true; });
}

void FakeSttConnection::reject(unsigned status) {
  // The 11 stands for HTTP/1.1. The response goes to the layer below the WebSocket stream, because
  // no upgrade has taken place.
  http::response<http::string_body> response{static_cast<http::status>(status), 11};
  response.set(http::field::content_type, "text/plain");
  response.body() = "rejected";
  response.prepare_payload();
  beast::error_code ec;
  impl_->with_ws([&](auto& ws) { http::write(ws.next_layer(), response, ec); });
  drop();
}

void FakeSttConnection::stall() {
  std::unique_lock lock(server_.shared_->mutex);
  // Record updates signal this condition variable too; the predicate sends the thread back to
  // sleep until the server's destructor sets stopping.
  server_.shared_->changed.wait(lock, [&] { return server_.shared_->stopping; });
}

// Blocks for one whole message and records it before returning it. A closing handshake yields
// Closed once and Ended on later calls; any other error yields Ended straight away.
FakeSttConnection::Message FakeSttConnection::read() {
  if (impl_->gone) return {Message::Kind::Ended, {}};
  beast::error_code ec;
  // Beast appends to the buffer, so the previous message must be cleared or it would prefix the
  // next one.
  impl_->buffer.clear();
  bool text = false;
  impl_->with_ws([&](auto& ws) {
    ws.read(impl_->buffer, ec);
    text = ws.got_text();
  });
  if (ec == websocket::error::closed) {
    impl_->gone = true;
    server_.update(index_, [](FakeSttRecord& r) { r.client_closed = true; });
    return {Message::Kind::Closed, {}};
  }
  if (ec) {
    impl_->gone = true;
    return {Message::Kind::Ended, {}};
  }
  std::string data = beast::buffers_to_string(impl_->buffer.data());
  const bool keep = server_.options_.keep_frames;
  server_.update(index_, [&](FakeSttRecord& r) {
    if (text) {
      // An empty first text is stored as the configuration and also marks the end of the audio.
      if (!r.config) r.config = data;
      if (data.empty() && !r.end_of_audio) {
        r.end_of_audio = true;
        // Only the first empty text sets this: if it comes after 3 binary messages the value stays
        // 3, even when more follow.
        r.frames_before_end = r.frame_count;
      }
      r.texts.push_back(data);
    } else {
      ++r.frame_count;
      r.frame_bytes += data.size();
      if (keep) r.frames.push_back(data);
    }
  });
  return {text ? Message::Kind::Text : Message::Kind::Binary, std::move(data)};
}

// Binary messages that arrive before the first text are skipped here, though read still records
// them. An empty result means the client closed or the connection ended first.
std::optional<std::string> FakeSttConnection::read_config() {
  for (;;) {
    Message m = read();
    if (m.kind == Message::Kind::Text) return m.data;
    if (m.kind != Message::Kind::Binary) return std::nullopt;
  }
}

void FakeSttConnection::read_until_end() {
  for (;;) {
    const Message m = read();
    if (m.kind == Message::Kind::Closed || m.kind == Message::Kind::Ended) return;
  }
}

void FakeSttConnection::send_text(const std::string& text) {
  if (impl_->gone) return;
  beast::error_code ec;
  impl_->with_ws([&](auto& ws) {
    // Text or binary mode sticks to the stream between writes, so each send sets its own.
    ws.text(true);
    ws.write(asio::buffer(text), ec);
  });
  if (ec) impl_->gone = true;
}

void FakeSttConnection::send_binary(const std::string& bytes) {
  if (impl_->gone) return;
  beast::error_code ec;
  impl_->with_ws([&](auto& ws) {
    ws.binary(true);
    ws.write(asio::buffer(bytes), ec);
  });
  if (ec) impl_->gone = true;
}

void FakeSttConnection::send_tokens(const util::Json& tokens, bool finished) {
  util::Json message = {{"tokens", tokens}};
  // The key is left out, not sent as false, while the stream goes on.
  if (finished) message["finished"] = true;
  send_text(message.dump());
}

void FakeSttConnection::send_error(const util::Json& code, const std::string& message) {
  send_text(util::Json{{"error_code", code}, {"error_message", message}}.dump());
}

// With code 0 Beast sends a close frame without status or reason. Messages drained here bypass
// read, so they do not reach the record and client_closed stays unset.
void FakeSttConnection::close(std::uint16_t code, const std::string& reason) {
  if (impl_->gone) return;
  beast::error_code ec;
  impl_->with_ws([&](auto& ws) {
    websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
    ws.close(why, ec);
    // Wait for the client's answer so its read sees the close frame, not a reset.
    for (int k = 0; k < 100 && !ec; ++k) {
      impl_->buffer.clear();
      ws.read(impl_->buffer, ec);
    }
  });
  impl_->gone = true;
}

// Shuts the socket down without closing it: the stream still owns the descriptor, and a close here
// would free the number for reuse before the stream closes it again.
void FakeSttConnection::drop() {
  impl_->gone = true;
  ::shutdown(impl_->fd, SHUT_RDWR);
}

namespace {

// An unmasked close frame, as a server sends it.
std::string close_frame(std::uint16_t code, const std::string& reason) {
  std::string frame;
  // The final-fragment bit plus opcode 8, a close frame.
  frame += static_cast<char>(0x88);
  // A control frame holds at most 125 payload bytes: 2 for the code and up to 123 of the reason.
  // The reason "going away" gives a length of 12. The code follows high byte first, so 1011 goes
  // out as 03 F3.
  frame += static_cast<char>(2 + std::min<std::size_t>(reason.size(), 123));
  frame += static_cast<char>(code >> 8);
  frame += static_cast<char>(code & 0xFF);
  frame += reason.substr(0, 123);
  return frame;
}

// recv may deliver fewer bytes than asked for, so this loops until count is reached. It returns
// false on end of stream or error; a count of 0 succeeds with an empty out.
bool recv_exact(int fd, std::size_t count, std::string& out) {
  out.assign(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::recv(fd, out.data() + got, count - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the client's frames straight off the socket until its close frame; false when the
// connection ends first.
bool read_raw_until_close(int fd) {
  std::string head;
  std::string rest;
  for (;;) {
    if (!recv_exact(fd, 2, head)) return false;
    const unsigned opcode = static_cast<unsigned char>(head[0]) & 0x0F;
    std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7F;
    const bool masked = (static_cast<unsigned char>(head[1]) & 0x80) != 0;
    // A length of 126 means that 2 length bytes follow, and 127 means 8, high byte first: 01 40
    // gives 320.
    if (length >= 126) {
      const std::size_t width = length == 126 ? 2 : 8;
      if (!recv_exact(fd, width, rest)) return false;
      length = 0;
      for (const char c : rest) length = (length << 8) | static_cast<unsigned char>(c);
    }
    // Mask key and payload are read only to reach the next frame. They are neither unmasked nor
    // recorded.
    if (!recv_exact(fd, (masked ? 4 : 0) + length, rest)) return false;
    if (opcode == 0x8) return true;
  }
}

}  // namespace

void FakeSttConnection::close_and_reset(std::uint16_t code, const std::string& reason) {
  if (impl_->gone) return;
  impl_->gone = true;
  const std::string frame = close_frame(code, reason);
  impl_->with_ws([&](auto& ws) {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(ws).socket();
    auto reset = [&socket] {
      beast::error_code ignored;
      // Lingering with a zero timeout makes the close send a reset instead of the usual orderly
      // end.
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
    };
    // The close frame goes out past the stream, which therefore reads on as if still open; the
    // connection is reset the moment the client's answer arrives.
    bool answered = false;
    // Beast calls this from inside ws.read when a ping, pong or close frame arrives, so the reset
    // happens before that read returns.
    ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) return;
      answered = true;
      reset();
    });
    asio::write(ws.next_layer(), asio::buffer(frame), ec);
    // Messages the client sent before its answer are read and discarded, up to 10000 of them.
    for (int k = 0; k < 10000 && !answered && !ec; ++k) {
      impl_->buffer.clear();
      ws.read(impl_->buffer, ec);
    }
    // The callback refers to locals of this lambda, so it is removed before they go out of scope.
    ws.control_callback();
    if (!answered) reset();
  });
}

void FakeSttConnection::answer_close_and_linger() {
  if (impl_->gone) return;
  // Reads below the WebSocket stream, because ws.read would answer the close itself and then tear
  // the connection down. The raw reader sees the bytes as they are on the wire, hence plain
  // connections only.
  if (read_raw_until_close(impl_->fd)) {
    server_.update(index_, [](FakeSttRecord& r) { r.client_closed = true; });
    const std::string frame = close_frame(1000, "");
    impl_->with_ws([&](auto& ws) {
      beast::error_code ec;
      asio::write(ws.next_layer(), asio::buffer(frame), ec);
    });
  }
  impl_->gone = true;
  // Returning would let serve destroy the stream and close the socket, so the thread waits here.
  stall();
}

// ---- echo ------------------------------------------------------------------------------------

int frame_value(const std::string& frame) {
  // The last two bytes form a signed 16-bit sample, low byte first: 2C 01 gives 300 and FF FF
  // gives -1. A frame shorter than one sample counts as 0.
  if (frame.size() < 2) return 0;
  const std::size_t at = frame.size() - 2;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(
      static_cast<unsigned char>(frame[at]) | (static_cast<unsigned char>(frame[at + 1]) << 8)));
}

std::string echo_word(const std::string& frame) {
  return " w" + std::to_string(frame_value(frame));
}

// The options are copied into the handler, while the pending words and the frame count are locals
// of each call, so connections do not affect each other.
FakeSttHandler echo_handler(EchoOptions options) {
  return [options](FakeSttConnection& conn) {
    conn.accept();
    const auto config = conn.read_config();
    if (!config) return;
    std::string language = "en";
    // Parsing runs with exceptions off: malformed text gives a discarded value, which is not an
    // object, and the language stays "en".
    const auto parsed = util::Json::parse(*config, nullptr, false);
    if (parsed.is_object() && parsed.contains("language_hints") &&
        parsed["language_hints"].is_array() && parsed["language_hints"].size() == 1) {
      language = parsed["language_hints"][0].get<std::string>();
    }
    auto tokens_of = [&](const std::vector<std::string>& words, bool final) {
      util::Json tokens = util::Json::array();
      for (const auto& w : words) {
        util::Json t = {{"text", w}, {"is_final", final}, {"language", language}};
        if (final) t["confidence"] = 0.5;
        tokens.push_back(t);
      }
      return tokens;
    };
    std::vector<std::string> pending;
    std::size_t frames = 0;
    for (;;) {
      const auto m = conn.read();
      if (m.kind == FakeSttConnection::Message::Kind::Binary) {
        ++frames;
        pending.push_back(echo_word(m.data));
        // With final_every at 3, the first frame sends one partial token, the second repeats it
        // with a second one, and the third sends all three as final and empties the list. A value
        // of 0 or 1 makes every frame final.
        if (pending.size() >= options.final_every) {
          conn.send_tokens(tokens_of(pending, true));
          pending.clear();
        } else {
          conn.send_tokens(tokens_of(pending, false));
        }
        // The limits are tested after the frame has been answered. When several are reached on the
        // same frame, the order here decides: drop, close, error, stall.
        if (options.drop_after && frames >= *options.drop_after) return conn.drop();
        if (options.close_after && frames >= *options.close_after) {
          if (options.reset_after_close) {
            return conn.close_and_reset(options.close_code, options.close_reason);
          }
          return conn.close(options.close_code, options.close_reason);
        }
        if (options.error_after && frames >= *options.error_after) {
          conn.send_error(options.error_code, options.error_message);
          return conn.read_until_end();
        }
        if (options.stall_after && frames >= *options.stall_after) return conn.stall();
      } else if (m.kind == FakeSttConnection::Message::Kind::Text) {
        if (!m.data.empty()) continue;
        // read has already recorded the end of the audio; the client just gets no answer and the
        // loop goes on.
        if (!options.finish_on_end) continue;
        // Sent even when nothing is pending, so the client gets its finished message with an empty
        // token list.
        conn.send_tokens(tokens_of(pending, true), true);
        pending.clear();
        if (options.linger_after_end) return conn.answer_close_and_linger();
        return conn.read_until_end();
      } else {
        return;
      }
    }
  };
}

// ---- server ----------------------------------------------------------------------------------

FakeSttServer::FakeSttServer() : FakeSttServer(Options{}) {}

FakeSttServer::FakeSttServer(Options options)
    : options_(std::move(options)), shared_(std::make_shared<Shared>()) {
  if (options_.tls) {
    shared_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    shared_->tls->use_certificate_chain(asio::buffer(options_.tls->cert_pem));
    shared_->tls->use_private_key(asio::buffer(options_.tls->key_pem), asio::ssl::context::pem);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("fake stt: socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    throw std::runtime_error("fake stt: bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  shared_->listen_fd = fd;
  // Started last, because accept_loop uses the listening socket and the shared state at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Shutting the sockets down wakes threads blocked in accept or in a read, and stopping with the
// notify wakes stalled handlers. Handlers must return after that, since the joins have no timeout.
FakeSttServer::~FakeSttServer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    ::shutdown(shared_->listen_fd, SHUT_RDWR);
    for (const int fd : shared_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  shared_->changed.notify_all();
  // Joined before the thread list is taken, so no connection thread can be added afterwards.
  acceptor_.join();
  {
    std::lock_guard lock(shared_->mutex);
    // Moved out so that the joins run without the mutex, which the ending threads need to mark
    // their records as over.
    threads.swap(shared_->threads);
  }
  for (auto& t : threads) t.join();
  ::close(shared_->listen_fd);
}

std::string FakeSttServer::url(const std::string& path) const {
  return std::string(options_.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeSttServer::on_connection(FakeSttHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->handler = std::move(handler);
}

// The index counts from the server's start, not from this call. With two handlers in first,
// indices 0 and 1 use them and index 2 onwards goes to rest.
void FakeSttServer::script(std::vector<FakeSttHandler> first, FakeSttHandler rest) {
  on_connection([first = std::move(first), rest = std::move(rest)](FakeSttConnection& conn) {
    if (conn.index() < first.size()) return first[conn.index()](conn);
    rest(conn);
  });
}

std::vector<FakeSttRecord> FakeSttServer::records() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->records;
}

std::size_t FakeSttServer::connection_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->records.size();
}

// ready runs with the mutex held, so it must not call records or another locking member. The
// result is its last answer, false if the timeout passes first.
bool FakeSttServer::wait_until(const std::function<bool(const std::vector<FakeSttRecord>&)>& ready,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return ready(shared_->records); });
}

bool FakeSttServer::wait_for_connections(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
  return wait_until([&](const auto& records) { return records.size() >= count; }, timeout);
}

// change runs under the lock and should stay short; waiters are notified after the lock is
// released.
template <typename F>
void FakeSttServer::update(std::size_t index, F&& change) {
  {
    std::lock_guard lock(shared_->mutex);
    change(shared_->records.at(index));
  }
  shared_->changed.notify_all();
}

void FakeSttServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(shared_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      // The destructor's shutdown of the listening socket makes accept4 fail, which ends the loop.
      return;
    }
    // One lock spans the stopping check and the registration, so a connection is either closed
    // here or visible to the destructor's shutdown loop and join.
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) {
      ::close(fd);
      return;
    }
    // Records are only appended, so the index keeps naming the same connection even when the
    // vector moves its elements.
    const std::size_t index = shared_->records.size();
    FakeSttRecord record;
    record.index = index;
    record.opened_at = std::chrono::steady_clock::now();
    shared_->records.push_back(std::move(record));
    shared_->open_fds.insert(fd);
    shared_->threads.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void FakeSttServer::serve(int fd, std::size_t index) {
  auto impl = std::make_unique<FakeSttConnection::Impl>();
  impl->fd = fd;
  beast::error_code ec;
  bool ready = false;
  if (shared_->tls) {
    auto ws = std::make_unique<TlsWs>(impl->io, *shared_->tls);
    // Once assigned, the descriptor belongs to the stream, which closes it when destroyed.
    beast::get_lowest_layer(*ws).socket().assign(tcp::v4(), fd, ec);
    if (!ec) ws->next_layer().handshake(asio::ssl::stream_base::server, ec);
    if (!ec) http::read(ws->next_layer(), impl->buffer, impl->request, ec);
    ready = !ec;
    // Kept after a failed handshake or request too, so the socket outlives the bookkeeping at the
    // end.
    impl->ws = std::move(ws);
  } else {
    auto ws = std::make_unique<PlainWs>(impl->io);
    beast::get_lowest_layer(*ws).socket().assign(tcp::v4(), fd, ec);
    if (!ec) http::read(ws->next_layer(), impl->buffer, impl->request, ec);
    ready = !ec;
    impl->ws = std::move(ws);
  }
  if (ready) {
    impl->buffer.clear();
    update(index, [&](FakeSttRecord& r) {
      r.target = std::string(impl->request.target());
      for (const auto& field : impl->request) {
        // Names are lower-cased for lookup; when a header is repeated, the last value stays.
        r.headers[util::to_lower_ascii(std::string(field.name_string()))] =
            std::string(field.value());
      }
    });
    FakeSttHandler handler;
    {
      std::lock_guard lock(shared_->mutex);
      // Copied so that the handler runs without the lock. A later on_connection affects only
      // connections that have not reached this point.
      handler = shared_->handler;
    }
    FakeSttConnection conn(*this, index, std::move(impl));
    // An exception leaving a thread's function would terminate the process, so whatever a handler
    // throws ends just its own connection.
    try {
      handler(conn);
    } catch (...) {
    }
    // Takes the stream back before conn is destroyed. The descriptor must leave open_fds while
    // still open, or the destructor could shut down a number that has been reused.
    impl = std::move(conn.impl_);
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->open_fds.erase(fd);
    shared_->records.at(index).over = true;
  }
  shared_->changed.notify_all();
  // The socket (owned by the stream) closes when impl goes.
}

}  // namespace murlowen::testing
