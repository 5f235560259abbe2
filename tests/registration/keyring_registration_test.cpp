// Registration against a locked login keyring, end to end: the headless driver on a private bus
// whose Secret Service asks to unlock, the prompt answered through the keyboard under a window
// manager, a loopback site. A prompt answered late still registers, without a restart; a
// cancelled one is said as the keyring's fault, and the next action that reads the token (a key
// check, Record) asks again and registers once the user unlocks.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "fakes/fake_relay_http.hpp"
#include "fakes/fake_site_server.hpp"
#include "support/child_process.hpp"
#include "support/driver_run.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"
#include "util/json.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include "support/x_session.hpp"

namespace murlowen::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kSlowUser = 25s;
constexpr const char* kRelayToken = "relay-token-after-unlock";

class LockedKeyringRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ready());
    keyring_.emplace(KeyringKind::Locked, home_, x_.name());
    ASSERT_TRUE(keyring_->ready());
    ChildOptions options;
    options.args = {"--start-registration"};
    options.env = {{"HOME", home_.path().string()},
                   {"DBUS_SESSION_BUS_ADDRESS", keyring_->address()},
                   {"DISPLAY", x_.name()},
                   {"MURLOWEN_SITE_URL", site_.base_url()},
                   {"MURLOWEN_RELAY_URL", relay_.base_url()},
                   {"MURLOWEN_RELAY_TOKEN", std::nullopt},
                   {"SONIOX_API_KEY", std::nullopt},
                   {"UPSTAGE_API_KEY", std::nullopt},
                   {"XDG_DATA_HOME", std::nullopt},
                   {"XDG_STATE_HOME", std::nullopt}};
    driver_.emplace(bin_dir() / "murlowen-driver", options);
  }

  void TearDown() override {
    if (!driver_) return;
    driver_->close_stdin();
    const int status = driver_->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << ": " << driver_->err() << read_file(debug_log_in(home_.path()));
  }

  // The first line of the driver that `wanted` accepts; lines passed over stay for later asks.
  util::Json line_where(const std::function<bool(const util::Json&)>& wanted) {
    for (auto it = unclaimed_.begin(); it != unclaimed_.end(); ++it) {
      if (wanted(*it)) {
        util::Json line = std::move(*it);
        unclaimed_.erase(it);
        return line;
      }
    }
    while (auto line = driver_->read_line(std::chrono::minutes(3))) {
      auto parsed = util::parse_json(*line);
      if (!parsed) continue;
      if (wanted(*parsed)) return *parsed;
      unclaimed_.push_back(std::move(*parsed));
    }
    ADD_FAILURE() << "no such line from the driver: " << driver_->err();
    return util::Json();
  }
  // Compares as JSON values: the driver's lines keep the back end's key order.
  static util::Json json(const char* text) { return *util::parse_json(text); }
  util::Json registration_event() {
    return line_where([](const util::Json& l) {
      return l.value("event", std::string()) == "registration_finished";
    })["payload"];
  }
  // Sends a request without waiting for its answer (it may wait on a prompt).
  void send(int id, const std::string& cmd, util::Json args = util::Json::object()) {
    driver_->write_stdin(util::dump_compact(driver_request(id, cmd, std::move(args))) + "\n");
  }
  util::Json answer(int id) {
    return line_where([id](const util::Json& l) { return l.value("id", -1) == id; });
  }
  void answer_prompt(PromptAnswer answer, std::chrono::seconds after) {
    ASSERT_TRUE(wait_for_keyring_prompt(x_.name()));
    std::this_thread::sleep_for(after);
    // Still up, whatever time the user took.
    ASSERT_TRUE(keyring_prompt_shown(x_.name()));
    answer_keyring_prompt(x_.name(), answer);
  }
  util::Json relay_status(int id) {
    send(id, "api_key_status", {{"name", "MURLOWEN_RELAY_TOKEN"}});
    return answer(id).value("ok", util::Json());
  }

  XSession x_{true};
  TempDir home_;
  FakeSiteServer site_{kRelayToken};
  FakeRelayHttp relay_;
  std::optional<KeyringSession> keyring_;
  std::optional<ChildProcess> driver_;
  std::vector<util::Json> unclaimed_;
};

TEST_F(LockedKeyringRegistration, AnUnlockLongAfterTheStartStillRegisters) {
  answer_prompt(PromptAnswer::Unlock, kSlowUser);
  EXPECT_EQ(registration_event(), json(R"({"ok":true,"keyringUnavailable":false})"));
  EXPECT_EQ(site_.early_access_requests().size(), 1u);
  EXPECT_EQ(relay_status(1), json(R"({"present":true,"source":"keychain"})"));
}

TEST_F(LockedKeyringRegistration, ACancelledStartRegistersOnceAKeyCheckFindsTheKeyringUnlocked) {
  answer_prompt(PromptAnswer::Cancel, 0s);
  EXPECT_EQ(registration_event(), json(R"({"ok":false,"keyringUnavailable":true})"));

  // The page's next key check asks again; unlocked late, the registration runs without a restart.
  send(1, "api_key_status", {{"name", "MURLOWEN_RELAY_TOKEN"}});
  answer_prompt(PromptAnswer::Unlock, kSlowUser);
  EXPECT_EQ(answer(1).value("ok", util::Json()), json(R"({"present":false,"source":null})"));
  EXPECT_EQ(registration_event(), json(R"({"ok":true,"keyringUnavailable":false})"));
  EXPECT_EQ(site_.early_access_requests().size(), 1u);
  EXPECT_EQ(relay_status(2), json(R"({"present":true,"source":"keychain"})"));
}

TEST_F(LockedKeyringRegistration, ACancelledPromptIsTheKeyringsFaultAndRecordAsksAgain) {
  answer_prompt(PromptAnswer::Cancel, 0s);
  EXPECT_EQ(registration_event(), json(R"({"ok":false,"keyringUnavailable":true})"));
  EXPECT_TRUE(site_.early_access_requests().empty());

  // The page's key check asks again; cancelled, it says the keyring is in the way.
  send(1, "api_key_status", {{"name", "MURLOWEN_RELAY_TOKEN"}});
  answer_prompt(PromptAnswer::Cancel, 0s);
  EXPECT_EQ(answer(1).value("ok", util::Json()),
            json(R"({"present":false,"source":null,"keyring":"unavailable"})"));

  // Record asks again; unlocked late, the on-demand registration gets the token.
  send(2, "start_capture", {{"providerMode", "hosted"}});
  answer_prompt(PromptAnswer::Unlock, kSlowUser);
  const util::Json started = answer(2);
  const std::string refused = started.value("err", std::string());
  EXPECT_EQ(refused.find("접속 토큰"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("키링"), std::string::npos) << refused;
  EXPECT_EQ(site_.early_access_requests().size(), 1u);
  // The page hears that the token is there now.
  EXPECT_EQ(registration_event(), json(R"({"ok":true,"keyringUnavailable":false})"));
  if (started.contains("ok")) {
    send(3, "stop_capture");
    answer(3);
  }
  EXPECT_EQ(relay_status(4), json(R"({"present":true,"source":"keychain"})"));
}

}  // namespace
}  // namespace murlowen::testing
