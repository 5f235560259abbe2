/*
 * Carries a WebSocket client's connection from name lookup to close over one Beast stream, plain
 * or TLS. Network operations are awaited through redirect_error, so a failure comes back as an
 * error code and not as an exception. open has to succeed before the others are of use. abort and
 * the control callback reach these coroutines through aborted_ and close_received_, which are
 * looked at after an await.
 */
#pragma once
// The coroutines of BeastConnection. Included only by the files that compile one of them for one
// stream each, so that no unit instantiates Beast's whole WebSocket machinery twice over.
#include <utility>  // before asio: its awaitable header needs std::exchange

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <type_traits>

#include "stt/soniox/beast/connection.hpp"

namespace murlowen::stt::soniox::beast_ws {

namespace detail {

inline bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace detail

template <typename Stream>
boost::asio::awaitable<boost::system::error_code> BeastConnection<Stream>::open(
    const WsUrl& url, const std::optional<std::string>& auth) {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  boost::system::error_code ec;
  auto endpoints = co_await resolver_.async_resolve(url.host, url.port,
                                                    asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec;
  // An abort that lands after the lookup has finished but before this coroutine resumes has
  // nothing left to cancel, and async_connect would open the closed socket again.
  if (aborted_) co_return asio::error::operation_aborted;
  co_await boost::beast::get_lowest_layer(ws_).async_connect(
      endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec;
  if constexpr (!std::is_same_v<Stream, TcpStream>) {
    auto& tls = ws_.next_layer();
    // The TLS server name extension carries host names only, so an IP address goes without it. The
    // call returns 0 on failure and leaves the reason in OpenSSL's error queue.
    if (!detail::is_ip_literal(url.host) &&
        !SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str())) {
      co_return boost::system::error_code(static_cast<int>(::ERR_get_error()),
                                          asio::error::get_ssl_category());
    }
    // The mode demands a valid certificate chain and the callback also matches the certificate to
    // the host; both must be set before the handshake.
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(url.host));
    co_await tls.async_handshake(asio::ssl::stream_base::client,
                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return ec;
  }
  if (auth) {
    // Beast runs the decorator while async_handshake builds the upgrade request, so it has to be
    // set first.
    ws_.set_option(
        websocket::stream_base::decorator([value = *auth](websocket::request_type& request) {
          request.set(boost::beast::http::field::authorization, value);
        }));
  }
  co_await ws_.async_handshake(url.host_header, url.target,
                               asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

template <typename Stream>
boost::asio::awaitable<boost::system::error_code> BeastConnection<Stream>::write_text(
    std::string_view text) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  // The message kind is a setting of the stream that outlasts a write, so each writer sets its
  // own. Beast allows one write at a time, and the buffer only refers to the caller's bytes, which
  // must live until it completes.
  ws_.text(true);
  co_await ws_.async_write(asio::buffer(text.data(), text.size()),
                           asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

template <typename Stream>
boost::asio::awaitable<boost::system::error_code> BeastConnection<Stream>::write_binary(
    std::span<const std::uint8_t> bytes) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  ws_.binary(true);
  co_await ws_.async_write(asio::buffer(bytes.data(), bytes.size()),
                           asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

template <typename Stream>
boost::asio::awaitable<WsConnection::Message> BeastConnection<Stream>::read() {
  namespace asio = boost::asio;
  namespace websocket = boost::beast::websocket;
  Message message;
  boost::beast::flat_buffer buffer;
  co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, message.error));
  if (!message.error) {
    message.text = ws_.got_text();
    message.data = boost::beast::buffers_to_string(buffer.data());
    co_return message;
  }
  // A received close frame is the close, whatever happened to the socket while answering it
  // (a service that resets the connection right after its close frame).
  if (close_received_) message.error = websocket::error::closed;
  // A close frame may carry no code, and close_reason then stays absent; one with code 1000 and no
  // text gives an empty string.
  if (message.error == websocket::error::closed &&
      ws_.reason().code != websocket::close_code::none) {
    message.close_reason = std::string(ws_.reason().reason.c_str());
  }
  co_return message;
}

template <typename Stream>
boost::asio::awaitable<boost::system::error_code> BeastConnection<Stream>::close() {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  // Sends code 1000 and waits for the service's close frame; nothing here limits that wait, so
  // abort is what ends a hanging one.
  co_await ws_.async_close(boost::beast::websocket::close_code::normal,
                           asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

}  // namespace murlowen::stt::soniox::beast_ws
