#include "registration/stt_key_check.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <functional>
#include <optional>

#include "stt/soniox/protocol.hpp"
#include "util/json.hpp"

namespace murlowen::registration {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

struct WsUrl {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;
  std::string host_header;
};

util::Result<WsUrl> parse_ws_url(const std::string& url) {
  WsUrl out;
  std::string_view rest(url);
  if (rest.starts_with("wss://")) {
    out.tls = true;
    rest.remove_prefix(6);
  } else if (rest.starts_with("ws://")) {
    rest.remove_prefix(5);
  } else {
    return util::Error(fmt::format("unsupported URL scheme in {}", url));
  }
  const std::size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (out.target.front() == '?') out.target.insert(0, "/");
  if (authority.empty()) return util::Error(fmt::format("no host in {}", url));
  out.host_header = std::string(authority);
  std::string_view host = authority;
  std::string_view port;
  if (host.front() == '[') {  // [v6]:port
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return util::Error(fmt::format("bad host in {}", url));
    if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
    host = host.substr(1, close - 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  out.host = std::string(host);
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  return out;
}

// Reads messages until one decides; nothing means accepted.
template <class Ws>
std::optional<std::string> await_verdict(net::io_context& ioc, Ws& ws,
                                         std::chrono::milliseconds silence) {
  std::optional<std::optional<std::string>> verdict;
  beast::flat_buffer buffer;
  net::steady_timer deadline(ioc, silence);
  deadline.async_wait([&](error_code ec) {
    if (!ec && !verdict) verdict.emplace(std::nullopt);  // silence: accepted
  });

  std::function<void()> read_next = [&] {
    ws.async_read(buffer, [&](error_code ec, std::size_t) {
      if (verdict) return;
      if (ec == websocket::error::closed) {
        const auto& reason = ws.reason();
        verdict.emplace(reason.code == websocket::close_code::none
                            ? std::string("server closed")
                            : std::string(reason.reason.c_str()));
        return;
      }
      if (ec == net::error::eof || ec == net::ssl::error::stream_truncated) {
        verdict.emplace("stream ended without verdict");
        return;
      }
      if (ec) {
        verdict.emplace(fmt::format("recv: {}", ec.message()));
        return;
      }
      const bool text = ws.got_text();
      const std::string payload = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (text) {
        if (auto message = stt::soniox::parse_server_message(payload)) {
          verdict.emplace(message->error_message);
          return;
        }
      }
      read_next();  // not a server message: passed over
    });
  };
  read_next();
  while (!verdict && ioc.run_one() > 0) {
  }
  deadline.cancel();
  if (!verdict) return std::string("stream ended without verdict");
  return *verdict;
}

// The end-of-audio message after the verdict; its failure does not matter.
template <class Ws>
void send_end_of_audio(net::io_context& ioc, Ws& ws) {
  bool done = false;
  ws.text(true);
  ws.async_write(net::buffer(std::string_view()), [&](error_code, std::size_t) { done = true; });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done && ioc.run_one_until(until) > 0) {
  }
}

template <class Ws>
util::Result<void> check_on(net::io_context& ioc, Ws& ws, const WsUrl& url, const std::string& key,
                            std::chrono::milliseconds silence) {
  error_code ec;
  ws.handshake(url.host_header, url.target, ec);
  if (ec) return util::Error(fmt::format("Connect failed: {}", ec.message()));
  ws.text(true);
  ws.write(net::buffer(stt_check_config(key)), ec);
  if (ec) return util::Error(fmt::format("Send config failed: {}", ec.message()));
  const auto verdict = await_verdict(ioc, ws, silence);
  send_end_of_audio(ioc, ws);
  // The connection is dropped without a closing handshake when `ws` goes.
  if (verdict) return util::Error(*verdict);
  return {};
}

}  // namespace

std::string stt_check_config(const std::string& key) {
  util::Json config;  // sorted keys
  config["api_key"] = key;
  config["audio_format"] = "pcm_s16le";
  config["model"] = "stt-rt-v4";
  config["num_channels"] = 1;
  config["sample_rate"] = 16000;
  return util::dump_compact(config);
}

util::Result<void> verify_stt_key(const std::string& url, const std::string& key,
                                  std::chrono::milliseconds silence) {
  auto parsed = parse_ws_url(url);
  if (!parsed) return util::Error(fmt::format("Connect failed: {}", parsed.error().message()));
  const WsUrl& target = *parsed;

  net::io_context ioc;
  error_code ec;
  tcp::resolver resolver(ioc);
  const auto endpoints = resolver.resolve(target.host, target.port, ec);
  if (ec) return util::Error(fmt::format("Connect failed: {}", ec.message()));

  if (!target.tls) {
    websocket::stream<beast::tcp_stream> ws(ioc);
    net::connect(beast::get_lowest_layer(ws).socket(), endpoints, ec);
    if (ec) return util::Error(fmt::format("Connect failed: {}", ec.message()));
    return check_on(ioc, ws, target, key, silence);
  }

  net::ssl::context tls(net::ssl::context::tls_client);
  tls.set_default_verify_paths(ec);
  if (ec) return util::Error(fmt::format("Connect failed: {}", ec.message()));
  tls.set_verify_mode(net::ssl::verify_peer);
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, tls);
  auto& stream = ws.next_layer();
  if (!SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str())) {
    return util::Error("Connect failed: TLS server name could not be set");
  }
  stream.set_verify_callback(net::ssl::host_name_verification(target.host));
  net::connect(beast::get_lowest_layer(ws).socket(), endpoints, ec);
  if (ec) return util::Error(fmt::format("Connect failed: {}", ec.message()));
  stream.handshake(net::ssl::stream_base::client, ec);
  if (ec) return util::Error(fmt::format("Connect failed: {}", ec.message()));
  return check_on(ioc, ws, target, key, silence);
}

}  // namespace murlowen::registration
