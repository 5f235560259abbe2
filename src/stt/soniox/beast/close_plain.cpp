/*
 * Compiles the coroutine that closes a WebSocket over plain TCP.
 */
#include "stt/soniox/beast/operations.hpp"

namespace murlowen::stt::soniox::beast_ws {

template boost::asio::awaitable<boost::system::error_code> PlainConnection::close();

}  // namespace murlowen::stt::soniox::beast_ws
