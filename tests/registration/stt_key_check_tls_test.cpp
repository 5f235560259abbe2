// The key check's TLS: a loopback server whose certificate no system authority signed is refused
// before any key leaves the computer.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <thread>

#include "fakes/test_certs.hpp"
#include "registration/stt_key_check.hpp"

namespace murlowen::testing {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

TEST(SttKeyCheckTls, UntrustedCertificateIsRefused) {
  // Issued by an authority of the test's own, which the system does not trust.
  const TestCertificateAuthority authority;
  const auto identity = authority.issue({"IP:127.0.0.1"});
  net::io_context ioc;
  net::ssl::context tls(net::ssl::context::tls_server);
  tls.use_private_key(net::buffer(identity.key_pem), net::ssl::context::pem);
  tls.use_certificate(net::buffer(identity.cert_pem), net::ssl::context::pem);
  tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  std::atomic<bool> handshake_completed{false};
  std::thread server([&] {
    boost::system::error_code ec;
    tcp::socket socket(ioc);
    acceptor.accept(socket, ec);
    if (ec) return;
    net::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    stream.handshake(net::ssl::stream_base::server, ec);
    if (!ec) handshake_completed = true;
  });

  const auto verdict = registration::verify_stt_key(
      "wss://127.0.0.1:" + std::to_string(port) + "/transcribe-websocket", "secret-key",
      std::chrono::milliseconds(300), std::chrono::seconds(10));
  server.join();
  ASSERT_FALSE(verdict.ok());
  EXPECT_TRUE(verdict.error().message().starts_with("Connect failed: "))
      << verdict.error().message();
  EXPECT_NE(verdict.error().message().find("certificate"), std::string::npos)
      << verdict.error().message();
  EXPECT_FALSE(handshake_completed);
}

}  // namespace
}  // namespace murlowen::testing
