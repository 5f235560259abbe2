// murlowen-mic against a real audio server: what it streams, what it says, how it ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/audio_server.hpp"
#include "support/child_process.hpp"
#include "support_paths.hpp"

namespace murlowen::testing {
namespace {

using namespace std::chrono_literals;

std::filesystem::path sidecar() {
  return bin_dir() / "murlowen-mic";
}

std::vector<float> as_floats(const std::string& bytes) {
  std::vector<float> out(bytes.size() / sizeof(float));
  // A read that timed out gives no bytes, and memcpy must not see the empty vector's null data.
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// Reads half-second windows until one carries the tone (or the time is up); returns that window.
std::vector<float> wait_for_tone(ChildProcess& child, double frequency,
                                 std::chrono::seconds limit) {
  const std::vector<double> candidates = {250, 500, 918.75, frequency, 1088.4, 2000, 3000};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto window = as_floats(child.read_bytes(24000 * sizeof(float), 2s));
    if (window.size() < 24000) continue;
    if (tone_amplitude(window, frequency, 48000) > 0.1 &&
        strongest_frequency(window, candidates, 48000) == frequency) {
      return window;
    }
  }
  return {};
}

bool exited_with(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

struct InputCase {
  const char* name;
  // Commands run with pactl before the sidecar starts; the tone goes into `sink`.
  std::vector<std::vector<std::string>> setup;
  const char* sink;
  unsigned sink_channels;
  const char* warm_source;
  const char* expected_format_line;
};

void PrintTo(const InputCase& c, std::ostream* os) {
  *os << c.name;
}

class SidecarInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(SidecarInput, StreamsTheDefaultSourceAsMono48kFloat) {
  const InputCase& c = GetParam();
  PrivateAudioServer server;
  for (const auto& args : c.setup) {
    std::string out, err;
    ChildOptions options;
    options.args = args;
    ASSERT_TRUE(exited_with(run_program("/usr/bin/pactl", options, "", &out, &err), 0)) << err;
  }
  WarmReader warm(server.address(), c.warm_source);
  TonePlayer tone(server.address(), c.sink, c.sink_channels, sine(1000.0, 0.5));
  ASSERT_TRUE(tone.started());

  ChildOptions options;
  options.pipe_stdin = false;
  ChildProcess child(sidecar(), options);
  const auto window = wait_for_tone(child, 1000.0, 30s);
  ASSERT_FALSE(window.empty()) << "no 1 kHz tone on stdout; stderr:\n" << child.err();
  // Level roughly as played (servers differ in their mixing, so only loosely).
  EXPECT_GT(tone_amplitude(window, 1000.0, 48000), 0.2);
  EXPECT_LT(tone_amplitude(window, 1000.0, 48000), 0.8);
  for (float x : window) ASSERT_TRUE(std::isfinite(x));

  // About 48,000 samples per wall-clock second. What piled up while the test was busy is
  // drained first, and the window is long, so a slow test machine does not skew the figure.
  while (child.read_bytes(65536, 50ms).size() == 65536) {
  }
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  while (std::chrono::steady_clock::now() - start < 4s) {
    bytes += child.read_bytes(4096, 1s).size();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double rate = static_cast<double>(bytes) / sizeof(float) / seconds;
  EXPECT_GT(rate, 48000 * 0.5);
  EXPECT_LT(rate, 48000 * 1.5);

  EXPECT_NE(child.err().find(c.expected_format_line), std::string::npos) << child.err();
  EXPECT_NE(child.err().find("[murlowen-mic] engine started\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SidecarInput,
    ::testing::Values(
        InputCase{
            "Mono48k", {}, "mic_in", 1, "mic_src", "[murlowen-mic] input rate=48000.0 ch=1\n"},
        InputCase{
            "Stereo44k",
            {{"load-module", "module-null-sink", "sink_name=odd_in", "rate=44100", "channels=2"},
             {"load-module", "module-remap-source", "source_name=odd_src", "master=odd_in.monitor",
              "channels=2"},
             {"set-default-source", "odd_src"}},
            "odd_in",
            2,
            "odd_src",
            "[murlowen-mic] input rate=44100.0 ch=2\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// No server at the address: nothing there, or a socket nobody listens on any more.
TEST(SidecarProgram, WithoutAnAudioServerSaysNoneAnsweredAndExits2) {
  TempDir dir;
  const auto closed = dir.path() / "closed-socket";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, closed.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  for (const auto& socket : {dir.path() / "no-such-socket", closed}) {
    SCOPED_TRACE(socket);
    ChildOptions options;
    options.pipe_stdin = false;
    options.env["PULSE_SERVER"] = "unix:" + socket.string();
    ChildProcess child(sidecar(), options);
    const int status = child.wait();
    EXPECT_TRUE(exited_with(status, 2)) << status;
    EXPECT_EQ(child.out(), "");
    EXPECT_EQ(child.err(),
              "[murlowen-mic] input rate=0.0 ch=0\n"
              "[murlowen-mic] no audio server answered (Connection refused): start PulseAudio or "
              "PipeWire's PulseAudio service\n");
  }
}

TEST(SidecarProgram, ServerGoingAwayWhileStreamingEndsWithExitCode4) {
  std::optional<PrivateAudioServer> server(std::in_place);
  ChildOptions options;
  options.pipe_stdin = false;
  ChildProcess child(sidecar(), options);
  ASSERT_EQ(child.read_bytes(8192, 30s).size(), 8192u) << child.err();
  server.reset();
  const int status = child.wait();
  EXPECT_TRUE(exited_with(status, 4)) << status << "\n" << child.err();
  EXPECT_NE(child.err().find("[murlowen-mic] capture stopped: "), std::string::npos) << child.err();
}

class SidecarSignal : public ::testing::TestWithParam<int> {};

TEST_P(SidecarSignal, EndsWithExitCode0WhileStreaming) {
  PrivateAudioServer server;
  ChildOptions options;
  options.pipe_stdin = false;
  ChildProcess child(sidecar(), options);
  // Streaming: some samples have arrived.
  ASSERT_EQ(child.read_bytes(8192, 30s).size(), 8192u) << child.err();
  child.kill_now(GetParam());
  const int status = child.wait();
  EXPECT_TRUE(exited_with(status, 0)) << status;
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, SidecarSignal, ::testing::Values(SIGTERM, SIGINT));

}  // namespace
}  // namespace murlowen::testing
