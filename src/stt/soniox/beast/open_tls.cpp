/*
 * Compiles the coroutine that resolves, connects and handshakes a WebSocket over TLS.
 */
#include "stt/soniox/beast/operations.hpp"

namespace murlowen::stt::soniox::beast_ws {

template boost::asio::awaitable<boost::system::error_code> TlsConnection::open(
    const WsUrl&, const std::optional<std::string>&);

}  // namespace murlowen::stt::soniox::beast_ws
