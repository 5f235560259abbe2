#pragma once
// One WebSocket client connection to the speech-to-text service or the relay, plain (ws) or over
// TLS (wss) with the system's certificate store and host-name verification.
#include <utility>  // before asio: its awaitable header needs std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "stt/route.hpp"
#include "util/result.hpp"

namespace murlowen::stt::soniox {

class WsConnection {
 public:
  struct Message {
    boost::system::error_code error;
    bool text = false;
    std::string data;
    // After a close message that carried a frame: its reason text (possibly empty).
    std::optional<std::string> close_reason;
  };

  virtual ~WsConnection() = default;

  virtual boost::asio::awaitable<boost::system::error_code> write_text(std::string_view text) = 0;
  virtual boost::asio::awaitable<boost::system::error_code> write_binary(
      std::span<const std::uint8_t> bytes) = 0;
  // The next whole message; pings are answered by the client itself.
  virtual boost::asio::awaitable<Message> read() = 0;
  virtual boost::asio::awaitable<boost::system::error_code> close() = 0;
  // Closes the socket at once; every pending operation fails. Run-time thread only.
  virtual void abort() = 0;
};

// How a read ended, in the words of the session's reasons.
enum class ReadEnd { StreamEnded, ClosedByPeer, Error };
ReadEnd classify_read_error(const boost::system::error_code& error);

// The text of a client error, with what TLS adds to it when there is more to say.
std::string describe(const boost::system::error_code& error);

// Called with the connection object before it opens, so that the caller can abort the opening.
using OpeningHook = std::function<void(std::shared_ptr<WsConnection>)>;

// Opens the route: the direct route with the plain opening handshake, the relay route with its
// "authorization" header. Errors carry the context of the step that failed. The arguments must
// outlive the opening (await it at once).
boost::asio::awaitable<util::Result<std::shared_ptr<WsConnection>>> connect_route(
    const SttRoute& route, const TlsOptions& tls, const OpeningHook& hook = {});

// Header values may hold a tab or bytes 32..255 except 127.
bool is_valid_header_value(std::string_view value);

}  // namespace murlowen::stt::soniox
