// Dictation's microphone: the sidecar first, the platform input (PortAudio) when the sidecar is
// missing, the joint error when neither starts, and the threads and child it leaves behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "capture/mic_dictation.hpp"
#include "fakes/scripted_mic.hpp"
#include "support/audio_server.hpp"
#include "support/child_process.hpp"
#include "support/wait_until.hpp"
#include "support_paths.hpp"

namespace murlowen::capture::mic_dictation {
namespace {

using namespace std::chrono_literals;
using Block = std::vector<float>;

// The sidecar's own failure text for the missing folder.
std::string missing_sidecar_error() {
  auto [tx, rx] = util::channel<Block>();
  auto started = mic_avengine::start(testing::missing_sidecar(), tx, std::nullopt,
                                     std::make_shared<const AudioLevel>(),
                                     std::make_shared<std::atomic<bool>>(false));
  return started ? "" : started.error().chain();
}

// Children of this process running `name`.
std::vector<pid_t> children_named(const std::string& name) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    pid_t parent = 0;
    char state = 0;
    std::istringstream rest(line.substr(close + 2));
    rest >> state >> parent;
    if (parent == getpid() && name.starts_with(comm)) out.push_back(pid);
  }
  if (proc) closedir(proc);
  return out;
}

// Reads blocks until `frames` stereo frames arrived or the channel closed; bounded by a generous
// wait so a stuck source fails the test instead of hanging it.
std::vector<float> collect(util::Receiver<Block>& rx, std::size_t frames) {
  std::vector<float> left;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (left.size() < frames && std::chrono::steady_clock::now() < deadline) {
    auto block = rx.recv_for(500ms);
    if (!block) {
      if (rx.is_finished()) break;
      continue;
    }
    for (std::size_t i = 0; i < block->size(); i += 2) left.push_back((*block)[i]);
  }
  return left;
}

TEST(MicDictation, FallsBackToThePlatformInputWhenTheSidecarIsMissing) {
  auto [tx, rx] = util::channel<Block>();
  const std::vector<Block> blocks = {testing::stereo_block(1024, 0.5f),
                                     testing::stereo_block(1024, 0.0199f),
                                     testing::stereo_block(3000, -0.02f)};
  ::testing::internal::CaptureStderr();
  auto mic = start(std::move(tx), testing::scripted_mic_sources(blocks));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(mic.ok()) << mic.error().chain();
  EXPECT_NE(err.find("[dictation mic] sidecar unavailable (" + missing_sidecar_error() + ")"),
            std::string::npos)
      << err;

  // Transcription gets every block; the voice-activity thread counts the loud ones.
  for (const auto& expected : blocks) {
    auto got = rx.recv_for(20s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected);
  }
  const auto voiced = mic->voiced_frames();
  EXPECT_TRUE(testing::wait_until([&] { return voiced->load() == 1024u + 3000u; }, 20s))
      << voiced->load();

  // Dropping the handle releases the source, whose sender was the last one.
  { [[maybe_unused]] auto dropped = std::move(*mic); }
  EXPECT_FALSE(rx.recv_for(20s).has_value());
  EXPECT_TRUE(rx.is_finished());
  EXPECT_EQ(voiced->load(), 1024u + 3000u);
}

TEST(MicDictation, NeitherSourceGivesTheJointTextSidecarFirst) {
  auto [tx, rx] = util::channel<Block>();
  auto mic =
      start(std::move(tx),
            testing::failing_mic_sources("No default input device — is a microphone connected?"));
  ASSERT_FALSE(mic.ok());
  EXPECT_EQ(mic.error().message(),
            "mic capture failed (sidecar: " + missing_sidecar_error() +
                "; portaudio: No default input device — is a microphone connected?)");
  // No sender of the transcription survives a failed start, so its session can end.
  EXPECT_FALSE(rx.recv_for(20s).has_value());
  EXPECT_TRUE(rx.is_finished());
}

TEST(MicDictation, AThreadThatDiesBeforeItsStatusIsReported) {
  auto sources = testing::failing_mic_sources("unused");
  sources.platform = [](AudioSender, std::optional<AudioSender>, std::shared_ptr<std::atomic<bool>>)
      -> util::Result<std::unique_ptr<mic::InputStream>> { throw std::runtime_error("boom"); };
  auto [tx, rx] = util::channel<Block>();
  auto mic = start(std::move(tx), sources);
  ASSERT_FALSE(mic.ok());
  EXPECT_EQ(mic.error().message(), "mic capture thread exited before reporting status");
  EXPECT_FALSE(rx.recv_for(20s).has_value());
}

// The real platform input: PortAudio's ALSA "default" device through the pulse plug-in records
// the test audio server's virtual microphone.
TEST(MicDictation, PlatformInputRecordsTheVirtualMicrophone) {
  testing::PrivateAudioServer server;
  testing::WarmReader warm(server.address(), "mic_src");
  testing::TonePlayer tone(server.address(), "mic_in", 1, testing::sine(1000.0, 0.4));
  ASSERT_TRUE(tone.started());

  auto [tx, rx] = util::channel<Block>();
  ::testing::internal::CaptureStdout();
  auto mic = start(std::move(tx), default_sources(testing::missing_sidecar()));
  ASSERT_TRUE(mic.ok()) << mic.error().chain();
  // Past the audio server's start-up gap, a second and a half of the tone.
  const auto samples = collect(rx, 96000 + 72000);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[portaudio] device="), std::string::npos) << out;
  EXPECT_NE(out.find("[portaudio] stream playing — samples streaming"), std::string::npos) << out;
  EXPECT_NE(out.find("[portaudio] callback #1 len="), std::string::npos) << out;
  ASSERT_GE(samples.size(), 96000u + 72000u);
  const std::span<const float> tail(samples.end() - 48000, samples.end());
  const double candidates[] = {440.0, 1000.0, 2000.0};
  EXPECT_EQ(testing::strongest_frequency(tail, candidates, 48000.0), 1000.0);
  EXPECT_GT(testing::tone_amplitude(tail, 1000.0, 48000.0), 0.1);
  EXPECT_GT(mic->voiced_frames()->load(), 48000u);

  { [[maybe_unused]] auto dropped = std::move(*mic); }
  while (rx.recv_for(20s)) {
  }
  EXPECT_TRUE(rx.is_finished());
}

TEST(MicDictation, TheSidecarComesFirstAndDroppingTheHandleKillsIt) {
  testing::PrivateAudioServer server;
  testing::WarmReader warm(server.address(), "mic_src");
  testing::TonePlayer tone(server.address(), "mic_in", 1, testing::sine(1000.0, 0.4));
  ASSERT_TRUE(tone.started());
  auto [tx, rx] = util::channel<Block>();
  auto mic = start(std::move(tx), default_sources());
  ASSERT_TRUE(mic.ok()) << mic.error().chain();
  const auto sidecars = children_named("murlowen-mic");
  ASSERT_EQ(sidecars.size(), 1u);
  EXPECT_FALSE(collect(rx, 4800).empty());

  { [[maybe_unused]] auto dropped = std::move(*mic); }
  // Killed and reaped: no child of that id is left, not even a zombie.
  EXPECT_TRUE(children_named("murlowen-mic").empty());
  EXPECT_NE(::kill(sidecars[0], 0), 0);
  while (rx.recv_for(20s)) {
  }
  EXPECT_TRUE(rx.is_finished());
}

// In a process whose audio server cannot be reached, PortAudio finds no input either.
TEST(MicDictation, WithNeitherAvailableTheStartNamesBothCauses) {
  std::string out;
  std::string err;
  const int status = testing::run_program(
      testing::bin_dir() / "dictation_mic_probe",
      testing::ChildOptions{.args = {},
                            .env = {{"PULSE_SERVER", "unix:/nonexistent-murlowen/native"}}},
      "", &out, &err);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  const std::string prefix =
      "error: mic capture failed (sidecar: " + missing_sidecar_error() + "; portaudio: ";
  EXPECT_TRUE(out.starts_with(prefix)) << out;
  EXPECT_TRUE(out.ends_with(")\n")) << out;
  // ALSA's probes of devices that are not there stay out of the log.
  EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
}

}  // namespace
}  // namespace murlowen::capture::mic_dictation
