// Commands that wait on a service cannot keep a start, a stop or a report from answering, even
// when the async pool keeps only two threads (a two-core machine).
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "capture/capture_session.hpp"
#include "commands/command_table.hpp"
#include "fakes/fake_site_server.hpp"
#include "fakes/silent_server.hpp"
#include "registration/commands.hpp"
#include "registration/fixture.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

namespace murlowen {
namespace {

using namespace std::chrono_literals;

class NoJoin final : public capture::SttSessionHandle {
 public:
  void join() override {}
};

// A capture whose body only waits for its stop: what is measured here is the commands' answer.
capture::CaptureDeps quiet_capture() {
  capture::CaptureDeps deps;
  deps.permissions = [] { return capture::RecordingPermissions{"granted", true, true}; };
  deps.resolve_key = [](std::string_view name) -> std::optional<std::string> {
    if (name == "MURLOWEN_RELAY_TOKEN") return "relay-token";
    return std::nullopt;
  };
  deps.relay_token = [](AppHandle&) -> util::Result<std::string> {
    return std::string("relay-token");
  };
  deps.relay_ws_url = [](AppHandle&) { return std::string("ws://127.0.0.1:9/v1/stt/realtime"); };
  deps.start_stt = [](AppHandle&, const std::string&, const capture::SttRouteSpec&,
                      capture::SttSource) {
    auto [tx, rx] = util::channel<std::vector<float>>();
    return capture::StartedStt{std::move(tx), std::make_unique<NoJoin>()};
  };
  deps.capture_body = [](AppHandle&,
                         capture::CaptureBodyArgs args) -> util::Result<capture::CaptureStats> {
    while (!args.stop->load()) std::this_thread::sleep_for(5ms);
    return capture::CaptureStats{};
  };
  return deps;
}

TEST(Pools, StuckKeyChecksDelayNoStartStopOrReport) {
  std::optional<testing::SilentServer> silent(std::in_place);
  testing::FakeSiteServer site;
  site.set_usage({200, "{}"});
  testing::CredentialsFixture fx;
  testing::TempDir data;
  testing::RecordingApp app(data.path(), {}, /*async_threads=*/2);
  commands::CommandTable table;
  registration::bind_commands(table, [&](AppHandle& a) {
    auto ctx = fx.context(a.settings());
    ctx.settings.llm_chat_completions_url = silent->url("http", "/v1/chat/completions");
    ctx.settings.site_base_url = site.base_url();
    ctx.http_timeout = 10min;  // the checks stay stuck for the whole test
    return ctx;
  });
  capture::bind_capture_commands(table, quiet_capture());

  // Two checks against a service that takes the connection and never answers.
  std::vector<std::future<commands::Outcome>> checks;
  for (int i = 0; i < 2; ++i) {
    auto done = std::make_shared<std::promise<commands::Outcome>>();
    checks.push_back(done->get_future());
    table.dispatch(
        "verify_api_key", {{"name", "UPSTAGE_API_KEY"}, {"value", "k"}},
        [done](commands::Outcome o) { done->set_value(std::move(o)); }, app);
  }
  for (int i = 0; i < 6000 && silent->connection_count() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(silent->connection_count(), 2u);

  struct Step {
    const char* name;
    util::Json args;
  };
  const Step steps[] = {
      {"start_capture", util::Json::object()},
      {"stop_capture", util::Json::object()},
      {"record_usage", {{"durationSec", 60}}},
  };
  std::vector<std::string> unanswered;
  for (const auto& step : steps) {
    try {
      const auto answer = app.call(table, step.name, step.args, 60s);
      EXPECT_TRUE(answer.ok()) << step.name << ": " << answer.error().message();
    } catch (const std::exception&) {
      unanswered.emplace_back(step.name);
    }
  }
  EXPECT_TRUE(unanswered.empty()) << "no answer from " << unanswered.front();
  EXPECT_EQ(site.usage_requests().size(), 1u);

  // The stuck checks end with the service.
  silent.reset();
  for (auto& check : checks) {
    ASSERT_EQ(check.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(check.get().ok());
  }
}

}  // namespace
}  // namespace murlowen
