/*
 * Picks an installed sidecar, runs it with a pipe as its output and re-cuts the byte stream into
 * fixed stereo blocks on a reader thread. start takes the first candidate that exists, spawns it
 * and gives the pipe's read end to read_sidecar, which loops until the stream ends, the consumer
 * refuses a block or the stop flag is set. The returned MicEngineStream owns both child and
 * thread. Its teardown kills the child before joining, because the reader may be blocked in a
 * read.
 */
#include "capture/mic_avengine.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/child_program.hpp"
#include "util/log.hpp"
#include "util/unique_fd.hpp"

#ifndef MURLOWEN_SIDECAR_DEV_DIR
#define MURLOWEN_SIDECAR_DEV_DIR ""
#endif

namespace murlowen::capture::mic_avengine {
namespace {

// Our own name first, then the per-architecture names a package may install, then the one for
// the processor this build is for (which repeats one of them and falls out again).
std::vector<std::string> sidecar_names() {
  std::vector<std::string> names = {"murlowen-mic", "murlowen-mic-x86_64-unknown-linux-gnu",
                                    "murlowen-mic-aarch64-unknown-linux-gnu"};
#if defined(__x86_64__)
  names.emplace_back("murlowen-mic-x86_64-unknown-linux-gnu");
#elif defined(__aarch64__)
  names.emplace_back("murlowen-mic-aarch64-unknown-linux-gnu");
#endif
  return names;
}

// Reads exact blocks from a pipe through a 64 KiB buffer.
class BlockReader {
 public:
  explicit BlockReader(util::UniqueFd fd) : fd_(std::move(fd)) {}

  // False at end of file or on a read error before the block is complete.
  bool read_exact(std::span<std::byte> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
      // Bytes left over from an earlier read are used up before the next one. If a read brings
      // 5,000 bytes, a 4,096-byte block leaves 904 here; the next block starts with those and
      // needs 3,192 more.
      if (head_ == tail_) {
        head_ = tail_ = 0;
        const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
        // A signal can interrupt the read before any data arrives. That is not the end of the
        // stream, so the loop tries again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        tail_ = static_cast<std::size_t>(n);
      }
      const std::size_t take = std::min(out.size() - filled, tail_ - head_);
      std::memcpy(out.data() + filled, buffer_.data() + head_, take);
      head_ += take;
      filled += take;
    }
    return true;
  }

 private:
  util::UniqueFd fd_;
  std::array<std::byte, 65536> buffer_{};
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

std::string join_paths(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += ", ";
    out += p.string();
  }
  return out;
}

}  // namespace

// The envelope jumps to a louder level at once but falls by only 8% a block. After one block at
// 0.5 and then silence, 0.5 * 0.92^26 is still about 0.057, so the 27th silent block is the first
// one admitted, roughly 0.58 s later.
bool EchoGate::admit(float system_level) {
  // fmax ignores a NaN on either side: a NaN level only lets the envelope decay, and a NaN
  // envelope takes the level.
  envelope_ = std::fmax(envelope_ * kGateDecay, system_level);
  // Negating the comparison makes a NaN envelope admit the block, since comparing with NaN gives
  // false. A level exactly at the threshold passes too.
  return !(envelope_ > kGateThreshold);
}

std::vector<float> mono_block_to_stereo(std::span<const std::byte, kBlockBytes> raw) {
  std::vector<float> stereo(kBlockFrames * 2);
  for (std::size_t i = 0; i < kBlockFrames; ++i) {
    std::uint32_t bits = 0;
    // Copied byte by byte because the raw buffer need not be aligned for a 32-bit value.
    std::memcpy(&bits, raw.data() + i * sizeof(float), sizeof bits);
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
    const float sample = std::bit_cast<float>(bits);
    stereo[2 * i] = sample;
    stereo[2 * i + 1] = sample;
  }
  return stereo;
}

util::Result<SidecarSearch> default_search() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return util::make_error(ec.message()).context("current_exe");
  SidecarSearch search{std::move(exe), std::nullopt};
  const std::string dev = MURLOWEN_SIDECAR_DEV_DIR;
  if (!dev.empty()) search.development_dir = dev;
  return search;
}

// For /opt/app/bin/prog the folders are /opt/app/bin and /opt/app/Resources, then the development
// folder when one is set.
util::Result<std::vector<std::filesystem::path>> sidecar_candidates(const SidecarSearch& search) {
  const auto folder = search.executable.parent_path();
  if (folder.empty()) return util::make_error("exe has no parent");
  std::vector<std::filesystem::path> folders = {folder};
  // A folder that is the root itself has no parent to hold a Resources folder.
  if (folder.has_relative_path()) folders.push_back(folder.parent_path() / "Resources");
  if (search.development_dir) folders.push_back(*search.development_dir);

  std::vector<std::filesystem::path> candidates;
  for (const auto& f : folders) {
    for (const auto& name : sidecar_names()) candidates.push_back(f / name);
  }
  // path's ordering compares component by component, each byte by byte.
  std::stable_sort(candidates.begin(), candidates.end());
  // unique drops only neighbouring duplicates, so it depends on the sort. The sort also decides
  // the search order: start takes the first path that exists, whatever order the folders and names
  // were added in.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

MicEngineStream::MicEngineStream(pid_t child, std::thread reader, std::filesystem::path program)
    : child_(child), reader_(std::move(reader)), program_(std::move(program)) {}

// The exchange with nullopt matters: a moved-from optional stays engaged, so the other object's
// destructor would kill the child that now belongs to this one.
MicEngineStream::MicEngineStream(MicEngineStream&& other) noexcept
    : child_(std::exchange(other.child_, std::nullopt)),
      reader_(std::exchange(other.reader_, std::nullopt)),
      program_(std::move(other.program_)) {}

MicEngineStream& MicEngineStream::operator=(MicEngineStream&& other) noexcept {
  if (this != &other) {
    // The current child and reader have to go first. Overwriting a joinable std::thread ends the
    // program, and the old child would be left running with no owner.
    stop();
    child_ = std::exchange(other.child_, std::nullopt);
    reader_ = std::exchange(other.reader_, std::nullopt);
    program_ = std::move(other.program_);
  }
  return *this;
}

MicEngineStream::~MicEngineStream() {
  stop();
}

std::optional<int> MicEngineStream::reap_if_exited() {
  if (!child_) return std::nullopt;
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(*child_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got != *child_) return std::nullopt;
  child_.reset();
  return status;
}

// Each part is cleared once handled, so a second call does nothing. After reap_if_exited has taken
// the child, only the join is left to do.
void MicEngineStream::stop() {
  if (child_) {
    // Errors are expected when the child has already gone; either way it is reaped here.
    ::kill(*child_, SIGKILL);
    int status = 0;
    while (::waitpid(*child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_.reset();
  }
  // The child's end of the pipe is closed now, so a blocked read sees end of file.
  if (reader_) {
    if (reader_->joinable()) reader_->join();
    reader_.reset();
  }
}

void read_sidecar(int fd, AudioSender consumer, std::optional<AudioSender> transcription,
                  std::shared_ptr<const AudioLevel> system_level,
                  std::shared_ptr<std::atomic<bool>> stop) {
  // The descriptor is owned before the flag is looked at, so the early return closes it as well.
  BlockReader reader{util::UniqueFd(fd)};
  if (stop->load()) return;
  EchoGate gate;
  std::array<std::byte, kBlockBytes> raw{};
  while (reader.read_exact(raw)) {
    auto stereo = mono_block_to_stereo(raw);
    if (gate.admit(system_level->load()) && transcription) {
      // Sent as a copy because the consumer gets the block itself below. The result is not looked
      // at, so a failed send here does not end the loop.
      transcription->send(stereo);
    }
    if (!consumer.send(std::move(stereo))) return;
    if (stop->load()) return;
  }
}

util::Result<MicEngineStream> start(AudioSender consumer, std::optional<AudioSender> transcription,
                                    std::shared_ptr<const AudioLevel> system_level,
                                    std::shared_ptr<std::atomic<bool>> stop) {
  auto search = default_search();
  if (!search) return std::move(search).error();
  return start(*search, std::move(consumer), std::move(transcription), std::move(system_level),
               std::move(stop));
}

util::Result<MicEngineStream> start(const SidecarSearch& search, AudioSender consumer,
                                    std::optional<AudioSender> transcription,
                                    std::shared_ptr<const AudioLevel> system_level,
                                    std::shared_ptr<std::atomic<bool>> stop) {
  auto candidates = sidecar_candidates(search);
  if (!candidates) return std::move(candidates).error();
  std::optional<std::filesystem::path> program;
  for (const auto& candidate : *candidates) {
    std::error_code ec;
    // This overload reports errors instead of throwing, and a path that cannot be examined counts
    // as absent.
    if (std::filesystem::exists(candidate, ec)) {
      program = candidate;
      break;
    }
  }
  if (!program) {
    return util::make_error(
        fmt::format("murlowen-mic sidecar not found. Tried: {}", join_paths(*candidates)));
  }

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return util::make_error(std::strerror(errno))
        .context(fmt::format("Failed to spawn {}", program->string()));
  }
  util::UniqueFd read_end(ends[0]);
  util::UniqueFd write_end(ends[1]);

  auto spawned = platform::spawn_child({program->string()}, write_end.get());
  // This process has to give up its write end, or the reader would not see end of file once the
  // child is gone.
  write_end.reset();
  if (!spawned) {
    return std::move(spawned).error().context(fmt::format("Failed to spawn {}", program->string()));
  }
  const pid_t pid = *spawned;
  if (read_end.get() < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return util::make_error("Failed to capture sidecar stdout");
  }

  std::thread reader;
  try {
    // The thread gets the bare descriptor number while read_end still owns it, so if creating the
    // thread throws, read_end closes the pipe.
    reader = std::thread(read_sidecar, read_end.get(), std::move(consumer),
                         std::move(transcription), std::move(system_level), std::move(stop));
    read_end.release();  // the reader owns it now
  } catch (const std::system_error& e) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return util::make_error(e.what()).context("Failed to start the sidecar reader");
  }
  util::log_out(fmt::format("[mic engine] spawned {}", program->string()));
  return MicEngineStream(pid, std::move(reader), *program);
}

}  // namespace murlowen::capture::mic_avengine
