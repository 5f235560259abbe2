#pragma once
// A certificate authority made fresh for each test run (no fixtures that expire), and server
// certificates it issues, all in PEM.
#include <memory>
#include <string>
#include <vector>

namespace murlowen::testing {

struct ServerIdentity {
  std::string cert_pem;
  std::string key_pem;
};

class TestCertificateAuthority {
 public:
  TestCertificateAuthority();
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }

  // A server certificate for the given subject alternative names, e.g. "IP:127.0.0.1",
  // "DNS:localhost".
  ServerIdentity issue(const std::vector<std::string>& alt_names) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string cert_pem_;
};

}  // namespace murlowen::testing
