/*
 * Runs transcription sessions over TLS against a fake service whose certificate comes from an
 * authority created inside the test. The first test hands that authority to the client and follows
 * one frame of audio through to its final text. The second spoils one condition per case, the
 * names in the certificate or the client's knowledge of the authority, and expects the connection
 * to fail before a request gets through. In both, the server and the recording app are built
 * before the session that uses them, and the session is joined before they go out of scope.
 */
#include <gtest/gtest.h>

#include "fakes/fake_stt_server.hpp"
#include "fakes/test_certs.hpp"
#include "stt/session.hpp"
#include "stt/stt_test_support.hpp"
#include "support/recording_app.hpp"

namespace murlowen::stt {
namespace {

using namespace std::chrono_literals;
using soniox::SttSource;
using testsupport::fast_options;
using testsupport::frame_audio;

TEST(SttTls, TrustedCertificateForTheAddressWorks) {
  testing::TestCertificateAuthority ca;
  testing::FakeSttServer server({.tls = ca.issue({"IP:127.0.0.1", "DNS:localhost"})});
  testing::RecordingApp app;
  auto options = fast_options();
  options.tls.extra_ca_pem = ca.cert_pem();
  auto [audio, session] = start("K", {server.url(), std::nullopt, SttLanguage::Auto}, app,
                                SttSource::Sys, std::nullopt, options);
  ASSERT_TRUE(testsupport::wait_configured(server));
  audio.send(frame_audio(7));
  // The sender is given up before the join, so the session sees the end of its audio and can
  // finish.
  audio.reset();
  join_stt(std::move(session));
  const auto finals = app.events_named("stt_final");
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].payload["text"], " w7");
  EXPECT_TRUE(app.events_named("stt_error").empty());
}

TEST(SttTls, CertificatesThatDoNotProveTheServerAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> alt_names;
    bool trust_ca;
  };
  const Case cases[] = {
      {"name does not match", {"DNS:other.example"}, true},
      {"unknown authority", {"IP:127.0.0.1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestCertificateAuthority ca;
    testing::FakeSttServer server({.tls = ca.issue(c.alt_names)});
    testing::RecordingApp app;
    // With a back-off unit of 10 s instead of 20 ms, further attempts stay out of the way while
    // the first error is read.
    auto options = fast_options(10s);
    if (c.trust_ca) options.tls.extra_ca_pem = ca.cert_pem();
    auto [audio, session] = start("K", {server.url(), std::nullopt, SttLanguage::Auto}, app,
                                  SttSource::Sys, std::nullopt, options);
    ASSERT_TRUE(app.wait_for("stt_error"));
    const std::string message = app.events_named("stt_error")[0].payload["message"];
    // Searching from position 0 makes this a prefix check; the reason that follows is left open.
    EXPECT_EQ(message.rfind("Connection lost (Soniox WebSocket connect failed: ", 0), 0u)
        << message;
    join_stt(std::move(session));
    // A refused handshake may still leave a record, so the records are checked one by one; an
    // empty list passes too.
    for (const auto& r : server.records()) {
      EXPECT_FALSE(r.accepted);
      EXPECT_TRUE(r.target.empty());  // no request ever reached the service
    }
  }
}

}  // namespace
}  // namespace murlowen::stt
