// The meeting's microphone is started again whenever its sidecar dies, with a back-off and a log
// line each time, and never once the capture is ending.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "capture/mic_supervisor.hpp"

namespace murlowen::capture::system_audio {
namespace {

using namespace std::chrono_literals;
using Block = std::vector<float>;

// A sidecar stand-in: a real child that ends with `status` after `life`, and a reader that sends
// one block numbered by the start. Starts after `fail_after` fail.
struct FakeSidecars {
  std::atomic<int> starts{0};
  int fail_after = 1000;
  int status = 7;
  std::chrono::milliseconds life{0};

  MicStarter starter() {
    return [this](
               util::Sender<Block> consumer, std::optional<util::Sender<Block>>,
               std::shared_ptr<const AudioLevel>,
               std::shared_ptr<std::atomic<bool>>) -> util::Result<mic_avengine::MicEngineStream> {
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

bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(MicSupervisor, RestartsADeadSidecarAndSaysSo) {
  FakeSidecars sidecars;
  auto [tx, rx] = util::channel<Block>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ::testing::internal::CaptureStderr();
  {
    auto supervisor = MicSupervisor::start(sidecars.starter(), tx, std::nullopt,
                                           std::make_shared<AudioLevel>(), stop, kFast);
    ASSERT_TRUE(supervisor.ok());
    ASSERT_TRUE(wait_until([&] { return (*supervisor)->starts() >= 4; }));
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

TEST(MicSupervisor, AFailedRestartIsTriedAgain) {
  FakeSidecars sidecars;
  sidecars.fail_after = 1;
  auto [tx, rx] = util::channel<Block>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ::testing::internal::CaptureStderr();
  {
    auto supervisor = MicSupervisor::start(sidecars.starter(), tx, std::nullopt,
                                           std::make_shared<AudioLevel>(), stop, kFast);
    ASSERT_TRUE(supervisor.ok());
    ASSERT_TRUE(wait_until([&] { return sidecars.starts.load() >= 4; }));
    EXPECT_EQ((*supervisor)->starts(), 1u);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[mic engine] restart failed: Failed to spawn /nowhere/murlowen-mic; trying "
                     "again in"),
            std::string::npos)
      << err;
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
}  // namespace murlowen::capture::system_audio
