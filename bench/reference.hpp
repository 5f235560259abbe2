#pragma once
// What the benchmarks need to measure a reference tool beside our own code in the same run: the
// CPU time of a child program (its own, from wait4, so other children do not count), the CPU time
// of the calling thread, and the median of repeated rounds. CPU time rather than wall time, and
// ratios of rounds taken side by side, keep the figures meaningful on a machine shared with others.
#include <fcntl.h>
#include <opus/opus.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace murlowen::bench {

inline double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Whether `program` is found on PATH.
inline bool installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  while (at <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// Says, on a line of its own, that a reference tool is missing; the benchmark still reports ours.
inline void report_missing(const std::string& program, const std::string& package) {
  std::fprintf(stderr, "%s is not installed (Debian package %s): no reference figure beside ours\n",
               program.c_str(), package.c_str());
}

struct ChildRun {
  bool ok = false;
  double cpu_seconds = 0;   // user + system time of the child alone
  double wall_seconds = 0;  // start to exit
};

// Runs `argv` (looked up on PATH) to its end, its standard output into `stdout_path` when given
// and otherwise to /dev/null, standard error to /dev/null. With `feed`, its standard input is a
// pipe that `feed` writes (what writing costs is ours, not the child's); otherwise /dev/null.
inline ChildRun run_child(const std::vector<std::string>& argv,
                          const std::optional<std::string>& stdout_path = std::nullopt,
                          const std::function<void(int)>& feed = {}) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (feed && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (feed) {
    ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     stdout_path ? stdout_path->c_str() : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ChildRun run;
  const double start = wall_seconds();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (feed) {
    ::close(pipe_fds[0]);
    if (spawned == 0) feed(pipe_fds[1]);
    ::close(pipe_fds[1]);
  }
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.wall_seconds = wall_seconds() - start;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Writes all of `bytes` to `fd`; false when the reader went away.
inline bool write_all(int fd, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// sox's command for the conversion the transcription path does, from the raw float file `in`
// (48 kHz stereo) to `out`: mono, 16 kHz, 16-bit without dither (ours truncates). Quality "-l":
// an 80 % pass band and 100 dB rejection, the nearest of sox's settings to ours (a 75 % pass band,
// 6 of 8 kHz, and rejection down to the 16-bit floor); sox's default "-h" keeps 95 % and rejects
// 125 dB.
inline std::vector<std::string> sox_to_transcription_format(const std::string& in,
                                                            const std::string& out) {
  return {"sox",  "-D", "-t",   "raw", "-e", "floating-point", "-b", "32", "-r", "48000", "-c",
          "2",    in,   "-t",   "raw", "-e", "signed-integer", "-b", "16", "-c", "1",     out,
          "rate", "-l", "16000"};
}

// The header of a 48 kHz WAV file holding `data_bytes` of interleaved samples: 32-bit float
// (`floating_point`) or 16-bit integer.
inline std::string wav_header(std::uint32_t data_bytes, std::uint16_t channels,
                              bool floating_point) {
  const std::uint16_t bits = floating_point ? 32 : 16;
  const auto frame_bytes = static_cast<std::uint16_t>(channels * bits / 8);
  std::string out = "RIFF";
  const auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  u32(36 + data_bytes);
  out += "WAVEfmt ";
  u32(16);
  u16(floating_point ? 3 : 1);  // IEEE float or PCM
  u16(channels);
  u32(48000);
  u32(48000u * frame_bytes);
  u16(frame_bytes);
  u16(bits);
  out += "data";
  u32(data_bytes);
  return out;
}

// The complexity a fresh encoder starts with (ours never changes it), so opusenc gets the same.
inline int opus_default_complexity() {
  int err = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  opus_int32 complexity = 10;
  if (encoder != nullptr) {
    opus_encoder_ctl(encoder, OPUS_GET_COMPLEXITY(&complexity));
    opus_encoder_destroy(encoder);
  }
  return complexity;
}

// The first number of /proc/loadavg, noted beside the figures.
inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

}  // namespace murlowen::bench
