/*
 * Compiles the two coroutines that send a text or a binary message over plain TCP.
 */
#include "stt/soniox/beast/operations.hpp"

namespace murlowen::stt::soniox::beast_ws {

template boost::asio::awaitable<boost::system::error_code> PlainConnection::write_text(
    std::string_view);
template boost::asio::awaitable<boost::system::error_code> PlainConnection::write_binary(
    std::span<const std::uint8_t>);

}  // namespace murlowen::stt::soniox::beast_ws
