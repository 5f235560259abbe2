#pragma once
// The Opus segment encoder: one thread per audio source turns interleaved 48 kHz stereo float
// blocks into 20 ms Opus packets and writes them into a chain of 5-second Ogg Opus files, each
// a complete stream of its own. The open segment is written through every second, so that a crash
// loses at most that second; the joiner reads such a cut-off segment up to its last whole page.
//
// The codec delays its output by its look-ahead (312 samples), which each segment's header gives
// as its pre-skip. A segment therefore ends with one packet beyond its own 5 seconds: the next
// segment's first packet, or at the end of the input a packet of silence that brings out the last
// samples. Its end-of-stream page's granule position trims what lies beyond, so every segment plays
// exactly the audio it was given.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/ogg_file_writer.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace murlowen::capture::encoding {

inline constexpr int kSampleRate = 48000;
inline constexpr int kChannels = 2;
inline constexpr int kBitrate = 32000;
inline constexpr std::size_t kFrameSamples = 960;  // per channel, 20 ms
inline constexpr std::size_t kFrameFloats = kFrameSamples * kChannels;
inline constexpr std::size_t kMaxPacketBytes = 1024;
inline constexpr std::uint64_t kPacketsPerSegment = 250;
// An open segment's pages reach the file after every second of audio, so a crash or kill -9 loses
// at most about the last second instead of the whole open segment. Joined files keep the same
// pages of a second, so a player or tool never waits longer for one.
inline constexpr std::uint64_t kWriteThroughPackets = 50;

struct EncodingStats {
  std::uint64_t segments = 0;
  std::uint64_t packets = 0;  // distinct packets written, the closing packet of silence included
  std::uint64_t bytes = 0;    // their sizes, without the Ogg framing
  std::uint64_t samples = 0;  // samples per channel captured: 960 for every frame encoded
};

// The encoder's look-ahead in samples at 48 kHz: the pre-skip of what it writes.
std::uint16_t encoder_lookahead();

// The 19-byte identification header and the comment header ("murlowen/<version>") every segment
// starts with.
std::vector<std::uint8_t> opus_head(std::uint16_t pre_skip);
std::vector<std::uint8_t> opus_tags();

// Serial number for a new Ogg stream: the sub-second nanoseconds of the wall clock mixed with the
// width of the calling thread's number.
std::uint32_t rand_serial();

// "<name>-<index, six digits at least>.opus" in the base path's folder; "segment" stands in for a
// missing or non-UTF-8 name, "." for a missing folder.
std::filesystem::path segment_path(const std::filesystem::path& base, std::uint64_t index);

// One open segment file.
class SegmentWriter {
 public:
  // Creates the file and writes both headers. Errors carry the "Failed to …" cause chain.
  static util::Result<std::unique_ptr<SegmentWriter>> open(const std::filesystem::path& base,
                                                           std::uint64_t index,
                                                           std::uint16_t pre_skip);

  // One of the segment's own 20 ms packets.
  util::Result<void> write_audio(std::span<const std::uint8_t> packet);
  // Writes `closing`, the packet after the segment's own that brings out their last look-ahead's
  // worth of samples, as the last of the stream (its granule trims the rest), and flushes; the
  // caller then drops the writer.
  util::Result<void> finalize_as_last(std::span<const std::uint8_t> closing);

  std::uint64_t index() const { return index_; }
  std::uint64_t packets() const { return packets_; }
  std::uint32_t serial() const { return writer_->serial(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  SegmentWriter(std::unique_ptr<OggFileWriter> writer, std::uint64_t index,
                std::filesystem::path path, std::uint16_t pre_skip)
      : writer_(std::move(writer)), index_(index), path_(std::move(path)), pre_skip_(pre_skip) {}
  // The step's text over the system's words for the failed write, when it gave any.
  util::Error write_failure(const char* what) const;
  std::unique_ptr<OggFileWriter> writer_;
  std::uint64_t index_;
  std::filesystem::path path_;
  std::uint16_t pre_skip_;
  std::uint64_t packets_ = 0;
};

// How an encoder thread ended: the counters of what it wrote, and the failure that stopped it
// early, if any. The segments finalized before a failure stay valid.
struct EncoderRun {
  EncodingStats stats;
  std::optional<util::Error> failure;
};

// The body of an encoder thread: runs until every sender of `input` is gone, or until a step
// fails. A failure is logged at once with its whole chain; the thread then stops writing, closes
// the open segment (removing it when not one byte of it reached the disk) and lets go of
// `input`, so the sources' later sends are dropped. `label` ("sys" or "mic") names the source
// in messages.
EncoderRun run_encoder(util::Receiver<std::vector<float>> input, const std::filesystem::path& base,
                       const std::string& label);

// `run_encoder` with the failure as the result.
util::Result<EncodingStats> encoder_worker(util::Receiver<std::vector<float>> input,
                                           const std::filesystem::path& base,
                                           const std::string& label);

}  // namespace murlowen::capture::encoding
