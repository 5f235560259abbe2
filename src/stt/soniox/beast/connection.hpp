#pragma once
// The WebSocket connection over Beast's streams, plain and TLS. Only the class is declared here:
// each of its coroutines is compiled in a file of its own for each stream (operations.hpp), since
// one unit holding them all took minutes and gigabytes to build with the sanitizers.
#include <utility>  // before asio: its awaitable header needs std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "stt/soniox/connection.hpp"
#include "stt/soniox/ws_url.hpp"

namespace murlowen::stt::soniox::beast_ws {

// The largest service message read whole; anything bigger ends the connection with an error.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

// The TCP layer of our connections: Beast's stream with no rate limit, a type of our own so that
// the closing teardown below applies to it.
class UnlimitedRate {
  friend class boost::beast::rate_policy_access;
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
using TcpStream =
    boost::beast::basic_stream<boost::asio::ip::tcp, boost::asio::any_io_executor, UnlimitedRate>;
using TlsStream = boost::beast::ssl_stream<TcpStream>;

// Once the close frames have crossed, the WebSocket is over: the socket is closed at once rather
// than kept until the service ends its side of the TCP connection, which a service may never do.
// Beast finds these by argument-dependent lookup.
template <class Handler>
void async_teardown(boost::beast::role_type, TcpStream& stream, Handler&& handler) {
  boost::system::error_code ignored;
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
  boost::asio::post(stream.get_executor(),
                    boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                     boost::system::error_code{}));
}

template <class Handler>
void async_teardown(boost::beast::role_type role, TlsStream& stream, Handler&& handler) {
  async_teardown(role, boost::beast::get_lowest_layer(stream), std::forward<Handler>(handler));
}

template <typename Stream>
class BeastConnection final : public WsConnection {
 public:
  template <typename... Args>
  BeastConnection(boost::asio::any_io_executor ex, std::unique_ptr<boost::asio::ssl::context> ssl,
                  Args&&... args)
      : ssl_(std::move(ssl)), resolver_(ex), ws_(std::forward<Args>(args)...) {
    ws_.read_message_max(kMaxMessageBytes);
    ws_.auto_fragment(false);
    ws_.control_callback(
        [this](boost::beast::websocket::frame_type kind, boost::beast::string_view) {
          if (kind == boost::beast::websocket::frame_type::close) close_received_ = true;
        });
  }

  boost::asio::awaitable<boost::system::error_code> open(const WsUrl& url,
                                                         const std::optional<std::string>& auth);
  boost::asio::awaitable<boost::system::error_code> write_text(std::string_view text) override;
  boost::asio::awaitable<boost::system::error_code> write_binary(
      std::span<const std::uint8_t> bytes) override;
  boost::asio::awaitable<Message> read() override;
  boost::asio::awaitable<boost::system::error_code> close() override;

  void abort() override {
    aborted_ = true;
    resolver_.cancel();
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  std::unique_ptr<boost::asio::ssl::context> ssl_;  // outlives the stream that uses it
  boost::asio::ip::tcp::resolver resolver_;
  // Without the compression extension, which no peer of ours offers: its code is left out.
  boost::beast::websocket::stream<Stream, false> ws_;
  bool aborted_ = false;
  bool close_received_ = false;
};

using PlainConnection = BeastConnection<TcpStream>;
using TlsConnection = BeastConnection<TlsStream>;

}  // namespace murlowen::stt::soniox::beast_ws
