#include "stt/soniox/connection.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <limits>
#include <optional>

#include "util/text.hpp"

namespace murlowen::stt::soniox {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

// The largest service message read whole; anything bigger ends the connection with an error.
constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

struct WsUrl {
  bool tls = false;
  std::string host;         // without brackets
  std::string port;         // numeric text
  std::string host_header;  // host[:port] as written
  std::string target;       // path and query, at least "/"
};

util::Result<WsUrl> parse_ws_url(std::string_view url) {
  WsUrl out;
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return util::make_error("URL without a scheme");
  const auto scheme = util::to_lower_ascii(url.substr(0, scheme_end));
  if (scheme == "wss") {
    out.tls = true;
  } else if (scheme != "ws") {
    return util::make_error("unsupported URL scheme: " + scheme);
  }
  std::string_view rest = url.substr(scheme_end + 3);
  const auto fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const auto authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  std::string target =
      authority_end == std::string_view::npos ? "/" : std::string(rest.substr(authority_end));
  if (!target.empty() && target.front() == '?') target.insert(0, "/");
  if (authority.empty()) return util::make_error("URL without a host");
  if (authority.find('@') != std::string_view::npos) {
    return util::make_error("URL with user information");
  }
  std::string_view port_text;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return util::make_error("URL with a bad IPv6 host");
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return util::make_error("URL with a bad port");
      port_text = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (out.host.empty()) return util::make_error("URL without a host");
  if (port_text.empty()) {
    out.port = out.tls ? "443" : "80";
  } else {
    unsigned long port = 0;
    for (const char c : port_text) {
      if (c < '0' || c > '9') return util::make_error("URL with a bad port");
      port = port * 10 + static_cast<unsigned long>(c - '0');
      if (port > 65535) return util::make_error("URL with a bad port");
    }
    if (port == 0) return util::make_error("URL with a bad port");
    out.port = std::to_string(port);
  }
  out.host_header = std::string(authority);
  for (const char c : target) {
    if (static_cast<unsigned char>(c) <= 32 || c == 127) {
      return util::make_error("URL with white space or control characters");
    }
  }
  out.target = std::move(target);
  return out;
}

// The TCP layer of our connections: Beast's stream with no rate limit, a type of our own so that
// the closing teardown below applies to it.
class UnlimitedRate {
  friend class beast::rate_policy_access;
  static std::size_t available_read_bytes() noexcept {
    return std::numeric_limits<std::size_t>::max();
  }
  static std::size_t available_write_bytes() noexcept {
    return std::numeric_limits<std::size_t>::max();
  }
  void transfer_read_bytes(std::size_t) const noexcept {}
  void transfer_write_bytes(std::size_t) const noexcept {}
  void on_timer() const noexcept {}
};
using TcpStream = beast::basic_stream<asio::ip::tcp, asio::any_io_executor, UnlimitedRate>;

// Once the close frames have crossed, the WebSocket is over: the socket is closed at once rather
// than kept until the service ends its side of the TCP connection, which a service may never do.
// Beast finds these by argument-dependent lookup.
template <class Handler>
void async_teardown(beast::role_type, TcpStream& stream, Handler&& handler) {
  error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
  asio::post(stream.get_executor(),
             beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

template <class Handler>
void async_teardown(beast::role_type role, beast::ssl_stream<TcpStream>& stream,
                    Handler&& handler) {
  async_teardown(role, beast::get_lowest_layer(stream), std::forward<Handler>(handler));
}

bool is_ip_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

template <typename Stream>
class BeastConnection final : public WsConnection {
 public:
  template <typename... Args>
  BeastConnection(asio::any_io_executor ex, std::unique_ptr<asio::ssl::context> ssl, Args&&... args)
      : ssl_(std::move(ssl)), resolver_(ex), ws_(std::forward<Args>(args)...) {
    ws_.read_message_max(kMaxMessageBytes);
    ws_.auto_fragment(false);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) close_received_ = true;
    });
  }

  asio::awaitable<error_code> open(const WsUrl& url, const std::optional<std::string>& auth) {
    error_code ec;
    auto endpoints = co_await resolver_.async_resolve(
        url.host, url.port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    if (aborted_) co_return asio::error::operation_aborted;
    co_await beast::get_lowest_layer(ws_).async_connect(
        endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
    if constexpr (!std::is_same_v<Stream, TcpStream>) {
      auto& tls = ws_.next_layer();
      if (!is_ip_literal(url.host) &&
          !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
        co_return error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
      }
      tls.set_verify_mode(asio::ssl::verify_peer);
      tls.set_verify_callback(asio::ssl::host_name_verification(url.host));
      co_await tls.async_handshake(asio::ssl::stream_base::client,
                                   asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return ec;
    }
    if (auth) {
      ws_.set_option(
          websocket::stream_base::decorator([value = *auth](websocket::request_type& request) {
            request.set(beast::http::field::authorization, value);
          }));
    }
    co_await ws_.async_handshake(url.host_header, url.target,
                                 asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  asio::awaitable<error_code> write_text(std::string_view text) override {
    error_code ec;
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text.data(), text.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  asio::awaitable<error_code> write_binary(std::span<const std::uint8_t> bytes) override {
    error_code ec;
    ws_.binary(true);
    co_await ws_.async_write(asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  asio::awaitable<Message> read() override {
    Message message;
    beast::flat_buffer buffer;
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, message.error));
    if (!message.error) {
      message.text = ws_.got_text();
      message.data = beast::buffers_to_string(buffer.data());
      co_return message;
    }
    // A received close frame is the close, whatever happened to the socket while answering it
    // (a service that resets the connection right after its close frame).
    if (close_received_) message.error = websocket::error::closed;
    if (message.error == websocket::error::closed &&
        ws_.reason().code != websocket::close_code::none) {
      message.close_reason = std::string(ws_.reason().reason.c_str());
    }
    co_return message;
  }

  asio::awaitable<error_code> close() override {
    error_code ec;
    co_await ws_.async_close(websocket::close_code::normal,
                             asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  void abort() override {
    aborted_ = true;
    resolver_.cancel();
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  std::unique_ptr<asio::ssl::context> ssl_;  // outlives the stream that uses it
  asio::ip::tcp::resolver resolver_;
  websocket::stream<Stream> ws_;
  bool aborted_ = false;
  bool close_received_ = false;
};

using PlainConnection = BeastConnection<TcpStream>;
using TlsConnection = BeastConnection<beast::ssl_stream<TcpStream>>;

util::Result<std::unique_ptr<asio::ssl::context>> make_tls_context(const TlsOptions& options) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return util::make_error("system certificate store: " + ec.message());
  if (options.extra_ca_pem) {
    context->add_certificate_authority(
        asio::buffer(options.extra_ca_pem->data(), options.extra_ca_pem->size()), ec);
    if (ec) return util::make_error("certificate authority: " + ec.message());
  }
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

}  // namespace

ReadEnd classify_read_error(const error_code& error) {
  if (error == websocket::error::closed) return ReadEnd::ClosedByPeer;
  if (error == asio::error::eof || error == beast::http::error::end_of_stream ||
      error == asio::ssl::error::stream_truncated) {
    return ReadEnd::StreamEnded;
  }
  return ReadEnd::Error;
}

std::string describe(const error_code& error) {
  return error.message();
}

bool is_valid_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 9) continue;
    if (byte < 32 || byte == 127) return false;
  }
  return true;
}

asio::awaitable<util::Result<std::shared_ptr<WsConnection>>> connect_route(
    const SttRoute& route, const TlsOptions& tls, const OpeningHook& hook) {
  const bool relay = route.auth.has_value();
  const char* connect_context =
      relay ? "Soniox relay WebSocket connect failed" : "Soniox WebSocket connect failed";

  auto url = parse_ws_url(route.url);
  if (!url) {
    co_return std::move(url).error().context(relay ? "Soniox relay WebSocket request build failed"
                                                   : connect_context);
  }
  if (relay && !is_valid_header_value(*route.auth)) {
    co_return util::make_error("authorization value holds a control character")
        .context("Soniox relay auth header invalid");
  }

  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<WsConnection> connection;
  error_code ec;
  if (url->tls) {
    auto context = make_tls_context(tls);
    if (!context) co_return std::move(context).error().context(connect_context);
    asio::ssl::context& ref = **context;
    auto tls_connection = std::make_shared<TlsConnection>(ex, std::move(*context), ex, ref);
    connection = tls_connection;
    if (hook) hook(connection);
    ec = co_await tls_connection->open(*url, route.auth);
  } else {
    auto plain = std::make_shared<PlainConnection>(ex, nullptr, ex);
    connection = plain;
    if (hook) hook(connection);
    ec = co_await plain->open(*url, route.auth);
  }
  if (ec) co_return util::make_error(describe(ec)).context(connect_context);
  co_return connection;
}

}  // namespace murlowen::stt::soniox
