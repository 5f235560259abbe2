/*
 * Turns a route into an open WebSocket connection and sorts the errors that connections end with.
 * connect_route parses the address, checks the relay's header value, builds a TLS context for wss
 * and then awaits the stream's own open; a failing step returns at once with its context. The hook
 * gets the connection before open starts, as the caller has no other hold on it until the opening
 * is over.
 */
#include "stt/soniox/connection.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "stt/soniox/beast/connection.hpp"
#include "stt/soniox/ws_url.hpp"

namespace murlowen::stt::soniox {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

namespace {

util::Result<std::unique_ptr<asio::ssl::context>> make_tls_context(const TlsOptions& options) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return util::make_error("system certificate store: " + ec.message());
  // Added to the system's certificates, not put in their place; a PEM text that cannot be loaded
  // fails the opening.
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
  // The stream ended with no WebSocket close: at the socket, in the HTTP exchange, or in TLS
  // without its closing message.
  if (error == asio::error::eof || error == boost::beast::http::error::end_of_stream ||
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
    // Unsigned, so that bytes from 128 up, as in UTF-8 text, do not turn negative and fail the
    // test for values below 32. That test refuses CR and LF, which would start a new header line.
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
    // Taken before the pointer is moved into the connection; the move leaves the context itself in
    // place, so the stream's reference stays valid.
    asio::ssl::context& ref = **context;
    auto tls_connection =
        std::make_shared<beast_ws::TlsConnection>(ex, std::move(*context), ex, ref);
    connection = tls_connection;
    if (hook) hook(connection);
    ec = co_await tls_connection->open(*url, route.auth);
  } else {
    auto plain = std::make_shared<beast_ws::PlainConnection>(ex, nullptr, ex);
    connection = plain;
    if (hook) hook(connection);
    ec = co_await plain->open(*url, route.auth);
  }
  if (ec) co_return util::make_error(describe(ec)).context(connect_context);
  co_return connection;
}

}  // namespace murlowen::stt::soniox
