// The secrets store on a real Secret Service in the sessions users meet outside full desktop
// sessions, its prompts answered through the keyboard under a window manager: a prompt stays up
// for as long as the user takes, a dismissed one is an error (never "absent"), and only a service
// that never answers is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/keyring_session.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"

// Xlib's macros collide with the test framework's names: include it last.
#include "support/x_session.hpp"

namespace murlowen::testing {
namespace {

using namespace std::chrono_literals;

// A user who takes their time: longer than any bound a call to the service may have.
constexpr auto kSlowUser = 25s;

struct Case {
  const char* name;
  KeyringKind kind;
  std::vector<std::string> op;
  std::optional<PromptAnswer> answer;  // nothing: no prompt may come
  const char* answer_ms;               // the probe's bound on the service's answers
  std::string expected;                // how the probe's line starts
  const char* cause;                   // part of the error chain; "" for a success
};

class KeyringSessions : public ::testing::TestWithParam<Case> {};

ChildOptions probe_options(const KeyringSession& keyring, const TempDir& home,
                           const std::string& display, const Case& c,
                           const std::vector<std::string>& op) {
  ChildOptions options;
  options.args = op;
  options.env = {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()},
                 {"DISPLAY", display},
                 {"HOME", home.path().string()},
                 {"SECRET_PROBE_ANSWER_MS", c.answer_ms}};
  return options;
}

TEST_P(KeyringSessions, PromptsAreTheUsersAndOnlySilenceIsBounded) {
  const Case& c = GetParam();
  XSession x(true);
  ASSERT_TRUE(x.ready());
  TempDir home;
  KeyringSession keyring(c.kind, home, x.name());
  ASSERT_TRUE(keyring.ready());

  ChildProcess probe(bin_dir() / "secret_store_probe",
                     probe_options(keyring, home, x.name(), c, c.op));
  if (c.answer) {
    ASSERT_TRUE(wait_for_keyring_prompt(x.name())) << probe.err();
    const auto after = *c.answer == PromptAnswer::Cancel ? 0s : kSlowUser;
    std::this_thread::sleep_for(after);
    // Still up, whatever time the user took.
    ASSERT_TRUE(keyring_prompt_shown(x.name())) << probe.err();
    answer_keyring_prompt(x.name(), *c.answer);
  }
  const auto line = probe.read_line(std::chrono::minutes(3));
  ASSERT_TRUE(line) << probe.err();
  EXPECT_TRUE(line->starts_with(c.expected)) << *line;
  EXPECT_NE(line->find(c.cause), std::string::npos) << *line;
  if (!c.answer) {
    EXPECT_FALSE(keyring_prompt_shown(x.name()));
  }

  if (c.expected == "ok" && c.op[0] == "save") {
    // Stored for good: read back with no prompt.
    std::string out;
    std::string err;
    run_program(bin_dir() / "secret_store_probe",
                probe_options(keyring, home, x.name(), c, {"load", c.op[1]}), "", &out, &err);
    EXPECT_EQ(out, "ok present\n") << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    , KeyringSessions,
    ::testing::Values(
        Case{"LockedUnlockedLate",
             KeyringKind::Locked,
             {"save", "SONIOX_API_KEY", "v"},
             PromptAnswer::Unlock,
             "10000",
             "ok",
             ""},
        Case{"LockedPromptCancelled",
             KeyringKind::Locked,
             {"load", "SONIOX_API_KEY"},
             PromptAnswer::Cancel,
             "10000",
             "err secret load failed for SONIOX_API_KEY|",
             "keyring unavailable: the keyring is locked and its unlock prompt was dismissed"},
        Case{"NoKeyringCreatedLate",
             KeyringKind::Missing,
             {"save", "SONIOX_API_KEY", "v"},
             PromptAnswer::Create,
             "10000",
             "ok",
             ""},
        Case{"NoKeyringCreationCancelled",
             KeyringKind::Missing,
             {"save", "SONIOX_API_KEY", "v"},
             PromptAnswer::Cancel,
             "10000",
             "err secret save failed for SONIOX_API_KEY|",
             "keyring unavailable: no keyring was created"},
        Case{"ServiceNeverAnswers",
             KeyringKind::Silent,
             {"load", "SONIOX_API_KEY"},
             std::nullopt,
             "3000",
             "err secret load failed for SONIOX_API_KEY|",
             "keyring unavailable: the Secret Service did not answer within 3000 ms"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murlowen::testing
