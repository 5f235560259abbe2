#pragma once
// The microphone through the sidecar program: `start` finds murlowen-mic, runs it with its
// standard output piped to a reader thread (standard error goes where ours goes, so its
// diagnostics land in the debug log) and turns the raw 48 kHz mono float samples into capture
// audio blocks: 1,024 frames of interleaved stereo, left = right.
//
// Every block goes to the consumer; a copy goes to transcription only while the echo gate is
// open, i.e. while the computer's own sound output has not been loud recently. Destroying the
// returned `MicEngineStream` kills the child (SIGKILL), reaps it and joins the reader.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio_level.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace murlowen::capture::mic_avengine {

using AudioSender = util::Sender<std::vector<float>>;

// Frames per block the reader hands on (21.33 ms at 48 kHz), and the bytes it reads for one.
inline constexpr std::size_t kBlockFrames = 1024;
inline constexpr std::size_t kBlockBytes = kBlockFrames * sizeof(float);

// The gate closes the transcription copy while the decaying envelope of the system-audio level
// is above this (about -25 dBFS); each block the envelope keeps 92% of itself.
inline constexpr float kGateThreshold = 0.056f;
inline constexpr float kGateDecay = 0.92f;

class EchoGate {
 public:
  // Takes the system-audio level for one block; true when that block may go to transcription.
  bool admit(float system_level);
  float envelope() const { return envelope_; }

 private:
  float envelope_ = 0.0f;
};

// One raw block (1,024 little-endian float32 samples) as an interleaved stereo block.
std::vector<float> mono_block_to_stereo(std::span<const std::byte, kBlockBytes> raw);

// Where to look for the sidecar.
struct SidecarSearch {
  std::filesystem::path executable;                      // the running program
  std::optional<std::filesystem::path> development_dir;  // the build's bin folder, if any
};

// The running program and the development folder this build was made with.
util::Result<SidecarSearch> default_search();

// Every candidate path, sorted component by component and without duplicates. Fails with
// "exe has no parent" when the executable's path has no folder.
util::Result<std::vector<std::filesystem::path>> sidecar_candidates(const SidecarSearch& search);

class MicEngineStream {
 public:
  MicEngineStream(pid_t child, std::thread reader, std::filesystem::path program);
  MicEngineStream(MicEngineStream&& other) noexcept;
  MicEngineStream& operator=(MicEngineStream&& other) noexcept;
  MicEngineStream(const MicEngineStream&) = delete;
  MicEngineStream& operator=(const MicEngineStream&) = delete;
  ~MicEngineStream();

  // The child's process id while it is owned (for diagnostics and tests).
  std::optional<pid_t> child() const { return child_; }
  // When the child has ended by itself: reaps it and gives its wait status; it is no longer owned
  // then (nothing is killed later under a process id the system may have handed on). Nothing
  // while it runs or when it is not owned.
  std::optional<int> reap_if_exited();
  const std::filesystem::path& program() const { return program_; }

 private:
  void stop();
  std::optional<pid_t> child_;
  std::optional<std::thread> reader_;
  std::filesystem::path program_;
};

// Finds and starts the sidecar with its reader. The senders, the level and the flag move into
// the reader thread (and are dropped on failure). The stop flag is checked before the first read
// and after every block; a reader blocked in a read ends when the child is killed.
util::Result<MicEngineStream> start(AudioSender consumer, std::optional<AudioSender> transcription,
                                    std::shared_ptr<const AudioLevel> system_level,
                                    std::shared_ptr<std::atomic<bool>> stop);
util::Result<MicEngineStream> start(const SidecarSearch& search, AudioSender consumer,
                                    std::optional<AudioSender> transcription,
                                    std::shared_ptr<const AudioLevel> system_level,
                                    std::shared_ptr<std::atomic<bool>> stop);

// The reader thread's body over the read end of the child's standard output (closed at the end).
// Exposed so the re-blocking can be tested over a plain pipe.
void read_sidecar(int fd, AudioSender consumer, std::optional<AudioSender> transcription,
                  std::shared_ptr<const AudioLevel> system_level,
                  std::shared_ptr<std::atomic<bool>> stop);

}  // namespace murlowen::capture::mic_avengine
