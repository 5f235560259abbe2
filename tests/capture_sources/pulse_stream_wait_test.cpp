// Starting the system-audio stream waits on the audio server's answers: a server that fails
// wakes the wait with the server's own error, one that never answers ends it at the time limit.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "capture/system_audio.hpp"
#include "platform/pulse_capture.hpp"
#include "support/temp_dir.hpp"

namespace murlowen::capture::system_audio {
namespace {

namespace sc = system_audio_source;

// A unix socket where libpulse expects its server: it either takes each connection and closes
// it at once (a server that fails), or never takes it (a server that hangs).
class FakeAudioSocket {
 public:
  FakeAudioSocket(const std::string& path, bool close_each) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0) {
      ADD_FAILURE() << "cannot listen on " << path;
      return;
    }
    if (close_each) {
      acceptor_ = std::thread([this] {
        while (!stop_) {
          const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (client < 0) return;
          ::close(client);
        }
      });
    }
  }
  ~FakeAudioSocket() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
};

// Offers one sound output without asking the server, so the stream's own start meets the server.
class OneSoundOutput final : public sc::Service {
 public:
  explicit OneSoundOutput(sc::Service& real) : real_(real) {}
  util::Result<sc::ShareableContent> shareable_content() override {
    return sc::ShareableContent{{{"sys_out.monitor", "Output"}}};
  }
  std::unique_ptr<sc::Stream> create_stream(const sc::ContentFilter& f,
                                            const sc::StreamConfiguration& c) override {
    return real_.create_stream(f, c);
  }

 private:
  sc::Service& real_;
};

struct WaitCase {
  const char* name;
  bool close_each;
  const char* cause;
};

class StreamStartWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(StreamStartWait, EndsWithTheServersFailureOrAtTheTimeLimit) {
  const auto& c = GetParam();
  testing::TempDir dir;
  const std::string path = (dir.path() / "native").string();
  FakeAudioSocket socket(path, c.close_each);
  std::optional<std::string> previous;
  if (const char* old = std::getenv("PULSE_SERVER")) previous = old;
  ::setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);

  auto real = platform::make_pulse_capture_service();
  OneSoundOutput service(*real);
  auto stream = SystemAudioStream::prepare(service);
  ASSERT_TRUE(stream.ok());
  auto [encoder, encoded] = util::channel<std::vector<float>>();
  auto started = stream->start(std::make_unique<SystemAudioSink>(
      encoder, std::nullopt, std::make_shared<SharedAccumulator>(), BlockObserver{},
      std::make_shared<AudioLevel>()));
  if (previous) {
    ::setenv("PULSE_SERVER", previous->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "Failed to start system audio capture");
  EXPECT_EQ(started.error().cause(), c.cause);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamStartWait,
                         ::testing::Values(WaitCase{"ServerFails", true, "Connection terminated"},
                                           WaitCase{"ServerNeverAnswers", false,
                                                    "the audio server did not answer in time"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murlowen::capture::system_audio
