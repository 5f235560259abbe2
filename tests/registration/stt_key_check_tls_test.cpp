// The key check's TLS: a loopback server whose certificate no system authority signed is refused
// before any key leaves the computer.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <thread>

#include "registration/stt_key_check.hpp"

namespace murlowen::testing {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A self-signed certificate for 127.0.0.1, PEM key and certificate.
std::pair<std::string, std::string> self_signed() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  const auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
  };
  std::string key_pem =
      pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  std::string cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
  X509_free(cert);
  EVP_PKEY_free(key);
  return {key_pem, cert_pem};
}

TEST(SttKeyCheckTls, UntrustedCertificateIsRefused) {
  const auto [key_pem, cert_pem] = self_signed();
  net::io_context ioc;
  net::ssl::context tls(net::ssl::context::tls_server);
  tls.use_private_key(net::buffer(key_pem), net::ssl::context::pem);
  tls.use_certificate(net::buffer(cert_pem), net::ssl::context::pem);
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
      std::chrono::milliseconds(300));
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
