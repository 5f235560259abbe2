// The key commands, registration and reports end to end: the headless driver with the real
// Secret Service of the test session and loopback fakes for the site, relay and services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "config.hpp"
#include "fakes/fake_llm_server.hpp"
#include "fakes/fake_relay_http.hpp"
#include "fakes/fake_site_server.hpp"
#include "fakes/fake_stt_key_server.hpp"
#include "fakes/recording_http_server.hpp"
#include "platform/secret_store_libsecret.hpp"
#include "registration/machine_id.hpp"
#include "support/child_process.hpp"
#include "support/driver_run.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"
#include "util/json.hpp"

namespace murlowen::testing {
namespace {

// Runs the driver over `requests` and returns its answers by id.
std::map<int, util::Json> answers_of(const std::vector<std::string>& args, const ChildOptions& base,
                                     const std::vector<util::Json>& requests) {
  ChildOptions options = base;
  options.args = args;
  std::map<int, util::Json> answers;
  for (const auto& line : run_driver(options, requests)) {
    if (line.contains("id") && line["id"].is_number_integer()) {
      answers[line["id"].get<int>()] = line;
    }
  }
  return answers;
}

TEST(DriverEndToEnd, KeysRegistrationAndReportsLeaveNoSecretInTheLog) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "no D-Bus session: run inside tests/services/session";
  }
  // The driver uses the application's own keyring items; start and end with none.
  platform::LibsecretStore keyring(config::kAppIdentifier);
  const char* names[] = {"MURLOWEN_RELAY_TOKEN", "SONIOX_API_KEY", "UPSTAGE_API_KEY",
                         "MURLOWEN_MACHINE_ID"};
  for (const char* name : names) ASSERT_TRUE(keyring.remove(name).ok());

  const std::string relay_token = "relay-e2e-" + registration::new_uuid_v4();
  const std::string stt_key = "stt-e2e-" + registration::new_uuid_v4();
  const std::string checked_key = "llm-e2e-" + registration::new_uuid_v4();
  TempDir home;
  FakeSiteServer site(relay_token);
  site.set_review({500, "nope"});
  FakeRelayHttp relay;
  FakeSttKeyServer stt;  // silent: accepts
  FakeLlmServer llm;
  llm.set_answer({401, ""});

  ChildOptions base;
  base.env = {{"HOME", home.path().string()},           {"MURLOWEN_SITE_URL", site.base_url()},
              {"MURLOWEN_RELAY_URL", relay.base_url()}, {"SONIOX_API_KEY", std::nullopt},
              {"UPSTAGE_API_KEY", std::nullopt},        {"MURLOWEN_RELAY_TOKEN", std::nullopt},
              {"XDG_DATA_HOME", std::nullopt},          {"XDG_STATE_HOME", std::nullopt}};
  const std::vector<std::string> args = {"--stt-url", stt.url(), "--llm-url", llm.chat_url()};

  // First run: only the start-up registration, which ends before the driver does.
  auto with_registration = args;
  with_registration.push_back("--start-registration");
  answers_of(with_registration, base, {});
  ASSERT_EQ(site.early_access_requests().size(), 1u);

  // Second run: the commands.
  const auto answers = answers_of(
      args, base,
      {driver_request(1, "api_key_status", {{"name", "MURLOWEN_RELAY_TOKEN"}}),
       driver_request(2, "save_api_key", {{"name", "SONIOX_API_KEY"}, {"value", stt_key + "\n"}}),
       driver_request(3, "api_key_status", {{"name", "SONIOX_API_KEY"}}),
       driver_request(4, "verify_api_key", {{"name", "SONIOX_API_KEY"}, {"value", stt_key}}),
       driver_request(5, "verify_api_key", {{"name", "UPSTAGE_API_KEY"}, {"value", checked_key}}),
       driver_request(6, "verify_api_key",
                      {{"name", "MURLOWEN_RELAY_TOKEN"}, {"value", relay_token}}),
       driver_request(7, "record_usage", {{"durationSec", 42}}),
       driver_request(8, "submit_review", {{"rating", 4}, {"body", "fine"}}),
       driver_request(9, "clear_api_key", {{"name", "SONIOX_API_KEY"}}),
       driver_request(10, "api_key_status", {{"name", "SONIOX_API_KEY"}}),
       driver_request(11, "api_key_status", {{"name", "MURLOWEN_MACHINE_ID"}}),
       driver_request(12, "verify_api_key", {{"name", "MURLOWEN_MACHINE_ID"}, {"value", ""}})});

  const auto ok = [&](int id) {
    return util::dump_compact(answers.at(id).value("ok", util::Json()));
  };
  const auto err = [&](int id) { return answers.at(id).value("err", std::string("<none>")); };
  ASSERT_EQ(answers.size(), 12u);
  EXPECT_EQ(ok(1), R"({"present":true,"source":"keychain"})");
  EXPECT_EQ(ok(2), "null");
  EXPECT_EQ(ok(3), R"({"present":true,"source":"keychain"})");
  EXPECT_EQ(ok(4), "null") << err(4);
  EXPECT_EQ(err(5), "Upstage rejected the key (401)");
  EXPECT_EQ(ok(6), "null") << err(6);
  EXPECT_EQ(ok(7), "null") << err(7);
  EXPECT_EQ(err(8), "review failed: HTTP 500 Internal Server Error");
  EXPECT_EQ(ok(9), "null");
  EXPECT_EQ(ok(10), R"({"present":false,"source":null})");
  EXPECT_EQ(err(11), "Unknown key: MURLOWEN_MACHINE_ID");
  EXPECT_EQ(err(12), "Empty key");

  // The relay check carried the stored token; the service saw the key as given.
  ASSERT_EQ(relay.auth_check_requests().size(), 1u);
  EXPECT_EQ(relay.auth_check_requests()[0].headers.at("authorization"), "Bearer " + relay_token);
  ASSERT_EQ(stt.configs().size(), 1u);
  EXPECT_NE(stt.configs()[0].find(stt_key), std::string::npos);

  // One installation: the same hash in the registration and both reports.
  const auto hash_of = [](const RecordedRequest& r) {
    return util::parse_json(r.body)->at("machineIdHash").get<std::string>();
  };
  const std::string hash = hash_of(site.early_access_requests().at(0));
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash_of(site.usage_requests().at(0)), hash);
  EXPECT_EQ(hash_of(site.review_requests().at(0)), hash);

  // The debug log says where keys came from and what registration did, never a value.
  const std::string log = read_file(testing::debug_log_in(home.path()));
  EXPECT_NE(log.find("[registration] per-install relay token stored & verified"),
            std::string::npos);
  const auto machine_id = keyring.lookup("MURLOWEN_MACHINE_ID");
  ASSERT_TRUE(machine_id.ok()) << machine_id.error().chain();
  ASSERT_TRUE(machine_id->has_value());
  for (const std::string& secret : {relay_token, stt_key, checked_key, **machine_id}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "a secret value reached the debug log";
  }

  for (const char* name : names) EXPECT_TRUE(keyring.remove(name).ok());
}

}  // namespace
}  // namespace murlowen::testing
