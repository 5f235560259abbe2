/*
 * Compiles the coroutine that reads one message over plain TCP.
 */
#include "stt/soniox/beast/operations.hpp"

namespace murlowen::stt::soniox::beast_ws {

template boost::asio::awaitable<WsConnection::Message> PlainConnection::read();

}  // namespace murlowen::stt::soniox::beast_ws
