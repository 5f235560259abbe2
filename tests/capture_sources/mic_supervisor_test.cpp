// The meeting's microphone is started again whenever its sidecar dies, with a back-off and a log
// line each time, and never once the capture is ending.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "capture/mic_supervisor.hpp"
#include "support/wait_until.hpp"

namespace murlowen::capture::mic_avengine {
namespace {

using namespace std::chrono_literals;
using Block = std::vector<float>;

// A sidecar stand-in: a real child that ends with `status` after `life`, and a reader that sends
// one block numbered by the start. Starts after `fail_after` fail.
struct FakeSidecars {
  std::atomic<int> starts{0};
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> tries;  // when each start was asked for
  int fail_after = 1000;
  int status = 7;
  std::chrono::milliseconds life{0};

  MicStarter starter() {
    return [this](
               util::Sender<Block> consumer, std::optional<util::Sender<Block>>,
               std::shared_ptr<const AudioLevel>,
               std::shared_ptr<std::atomic<bool>>) -> util::Result<mic_avengine::MicEngineStream> {
      {
        std::lock_guard lock(mutex);
        tries.push_back(std::chrono::steady_clock::now());
      }
      const int n = starts.fetch_add(1) + 1;
      if (n > fail_after) return util::make_error("Failed to spawn /nowhere/murlowen-mic");
      const pid_t child = ::fork();
      if (child == 0) {
        ::usleep(static_cast<useconds_t>(life.count() * 1000));
        ::_exit(status);
      }
      std::thread reader([consumer = std::move(consumer), n] { consumer.send(Block(2048, n)); });
      return mic_avengine::MicEngineStream(child, std::move(reader), "fake-mic");
    };
  }
};

constexpr MicRestartPolicy kFast{
    .first_delay = 20ms, .max_delay = 80ms, .steady = 10s, .poll = 10ms};

TEST(MicSupervisor, RestartsADeadSidecarAndSaysSo) {
  FakeSidecars sidecars;
  auto [tx, rx] = util::channel<Block>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ::testing::internal::CaptureStderr();
  {
    auto supervisor = MicSupervisor::start(sidecars.starter(), tx, std::nullopt,
                                           std::make_shared<AudioLevel>(), stop, kFast);
    ASSERT_TRUE(supervisor.ok());
    ASSERT_TRUE(testing::wait_until([&] { return (*supervisor)->starts() >= 4; }, 30s));
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[mic engine] sidecar ended (exit status 7); restarting in"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[mic engine] sidecar restarted (start 2)"), std::string::npos) << err;
  // Every start's audio reached the consumer.
  tx.reset();
  std::vector<float> firsts;
  while (auto block = rx.try_recv()) firsts.push_back(block->front());
  ASSERT_GE(firsts.size(), 4u);
  for (std::size_t i = 0; i < firsts.size(); ++i) EXPECT_EQ(firsts[i], static_cast<float>(i + 1));
}

// Supervises `sidecars` until `tries` starts were asked for; answers the log and the starts that
// succeeded.
std::pair<std::string, unsigned> supervise_until(FakeSidecars& sidecars, MicRestartPolicy policy,
                                                 int tries) {
  auto [tx, rx] = util::channel<Block>();
  ::testing::internal::CaptureStderr();
  unsigned started = 0;
  {
    auto supervisor =
        MicSupervisor::start(sidecars.starter(), tx, std::nullopt, std::make_shared<AudioLevel>(),
                             std::make_shared<std::atomic<bool>>(false), policy);
    EXPECT_TRUE(supervisor.ok());
    if (supervisor.ok()) {
      EXPECT_TRUE(testing::wait_until([&] { return sidecars.starts.load() >= tries; }, 30s));
      started = (*supervisor)->starts();
    }
  }
  return {::testing::internal::GetCapturedStderr(), started};
}

TEST(MicSupervisor, AFailedRestartIsTriedAgain) {
  FakeSidecars sidecars;
  sidecars.fail_after = 1;
  const auto [err, started] = supervise_until(sidecars, kFast, 4);
  EXPECT_EQ(started, 1u);
  EXPECT_NE(err.find("[mic engine] restart failed: Failed to spawn /nowhere/murlowen-mic; trying "
                     "again in"),
            std::string::npos)
      << err;
}

// A sidecar that ran steadily and then cannot be started again (binary gone): the tries space out
// up to the longest back-off instead of starting over after every failure, and each line says
// the wait that really follows it.
TEST(MicSupervisor, FailedRestartsAfterASteadyRunBackOffAndSayHowLong) {
  constexpr MicRestartPolicy policy{
      .first_delay = 100ms, .max_delay = 800ms, .steady = 300ms, .poll = 10ms};
  FakeSidecars sidecars;
  sidecars.fail_after = 1;
  sidecars.life = 400ms;
  const std::string err = supervise_until(sidecars, policy, 6).first;

  // The waits the lines announce: first the ended sidecar's, then one per failed try.
  std::vector<std::chrono::milliseconds> said;
  for (std::size_t at = 0; (at = err.find("[mic engine] ", at)) != std::string::npos; ++at) {
    const std::size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end - at);
    for (const std::string marker : {"restarting in ", "trying again in "}) {
      if (const auto wait = line.find(marker); wait != std::string::npos) {
        said.emplace_back(std::lround(std::stod(line.substr(wait + marker.size())) * 1000));
      }
    }
  }
  ASSERT_GE(said.size(), 5u) << err;
  const std::vector<std::chrono::milliseconds> expected{100ms, 200ms, 400ms, 800ms, 800ms};
  EXPECT_EQ(std::vector(said.begin(), said.begin() + 5), expected) << err;

  std::lock_guard lock(sidecars.mutex);
  ASSERT_GE(sidecars.tries.size(), 6u);
  for (std::size_t i = 1; i + 1 < sidecars.tries.size() && i < said.size(); ++i) {
    SCOPED_TRACE(i);
    // Try i + 1 came no sooner than the line after try i said.
    EXPECT_GE(sidecars.tries[i + 1] - sidecars.tries[i], said[i]) << err;
  }
}

TEST(MicSupervisor, NothingIsRestartedOnceTheCaptureEnds) {
  FakeSidecars sidecars;
  sidecars.life = 300ms;
  auto [tx, rx] = util::channel<Block>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto supervisor = MicSupervisor::start(sidecars.starter(), tx, std::nullopt,
                                         std::make_shared<AudioLevel>(), stop, kFast);
  ASSERT_TRUE(supervisor.ok());
  stop->store(true);
  std::this_thread::sleep_for(600ms);  // the child has ended by itself meanwhile
  EXPECT_EQ(sidecars.starts.load(), 1);
  supervisor->reset();
  EXPECT_EQ(sidecars.starts.load(), 1);
}

TEST(MicSupervisor, AFailedFirstStartIsTheCallersToReport) {
  FakeSidecars sidecars;
  sidecars.fail_after = 0;
  auto [tx, rx] = util::channel<Block>();
  auto supervisor =
      MicSupervisor::start(sidecars.starter(), tx, std::nullopt, std::make_shared<AudioLevel>(),
                           std::make_shared<std::atomic<bool>>(false), kFast);
  ASSERT_FALSE(supervisor.ok());
  EXPECT_EQ(supervisor.error().message(), "Failed to spawn /nowhere/murlowen-mic");
  EXPECT_EQ(sidecars.starts.load(), 1);
}

}  // namespace
}  // namespace murlowen::capture::mic_avengine
