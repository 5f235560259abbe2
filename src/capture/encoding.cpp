#include "capture/encoding.hpp"

#include <fmt/format.h>
#include <opus/opus.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "util/log.hpp"
#include "util/text.hpp"

namespace murlowen::capture::encoding {

namespace {

void put_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_text(std::vector<std::uint8_t>& out, const char* text) {
  out.insert(out.end(), text, text + std::strlen(text));
}

struct EncoderDeleter {
  void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};
using EncoderPtr = std::unique_ptr<OpusEncoder, EncoderDeleter>;

// Closes a segment that a failure left unfinished; a file of which not one byte reached the disk
// is removed, as it would play nothing.
void discard(std::unique_ptr<SegmentWriter> segment) {
  if (!segment) return;
  const std::filesystem::path path = segment->path();
  segment.reset();  // closes the file; what the system kept of it stays readable
  std::error_code ec;
  if (std::filesystem::file_size(path, ec) == 0 && !ec) std::filesystem::remove(path, ec);
}

unsigned decimal_digits(std::uint64_t value) {
  unsigned digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

std::vector<std::uint8_t> opus_head() {
  std::vector<std::uint8_t> out;
  put_text(out, "OpusHead");
  out.push_back(1);            // version
  out.push_back(kChannels);    // channel count
  put_le16(out, 0);            // pre-skip
  put_le32(out, kSampleRate);  // input sample rate
  put_le16(out, 0);            // output gain
  out.push_back(0);            // channel mapping family
  return out;
}

std::vector<std::uint8_t> opus_tags() {
  static constexpr const char* kVendor = "murlowen/0.1";
  std::vector<std::uint8_t> out;
  put_text(out, "OpusTags");
  put_le32(out, static_cast<std::uint32_t>(std::strlen(kVendor)));
  put_text(out, kVendor);
  put_le32(out, 0);  // user comments
  return out;
}

std::uint32_t rand_serial() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t nanos = 0;
  if (since.count() >= 0) {
    nanos = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since % std::chrono::seconds(1))
            .count());
  }
  // The kernel's thread id stands in for a per-process thread sequence number.
  const auto tid = static_cast<std::uint64_t>(::syscall(SYS_gettid));
  const std::uint64_t width = 10 + decimal_digits(tid);
  return static_cast<std::uint32_t>(nanos ^ (width * 0x9E3779B9ull));
}

std::filesystem::path segment_path(const std::filesystem::path& base, std::uint64_t index) {
  std::string name = "segment";
  if (base.has_filename()) {
    const std::string raw = base.filename().native();
    if (util::is_valid_utf8(raw)) name = raw;
  }
  const std::filesystem::path folder = base.has_parent_path() ? base.parent_path() : ".";
  return folder / fmt::format("{}-{:06}.opus", name, index);
}

util::Result<std::unique_ptr<SegmentWriter>> SegmentWriter::open(const std::filesystem::path& base,
                                                                 std::uint64_t index) {
  const auto path = segment_path(base, index);
  auto writer = OggFileWriter::create(path, rand_serial());
  if (!writer) {
    return std::move(writer).error().context(
        fmt::format("Failed to create segment file: {}", path.string()));
  }
  std::unique_ptr<SegmentWriter> segment(new SegmentWriter(std::move(*writer), index, path));
  if (!segment->writer_->write_page_packet(opus_head(), 0)) {
    auto failure = segment->write_failure("Failed to write OpusHead");
    discard(std::move(segment));
    return failure;
  }
  if (!segment->writer_->write_page_packet(opus_tags(), 0)) {
    auto failure = segment->write_failure("Failed to write OpusTags");
    discard(std::move(segment));
    return failure;
  }
  return segment;
}

util::Error SegmentWriter::write_failure(const char* what) const {
  if (writer_->error_number() == 0) return util::make_error(what);
  return util::make_error(std::strerror(writer_->error_number())).context(what);
}

util::Result<void> SegmentWriter::write_audio(std::span<const std::uint8_t> packet) {
  if (!writer_->write_packet(packet, (packets_ + 1) * kFrameSamples, false)) {
    return write_failure("Failed to write audio packet");
  }
  ++packets_;
  if (packets_ % kWriteThroughPackets == 0 && !writer_->write_through()) {
    return write_failure("Failed to write audio packet");
  }
  return {};
}

util::Result<void> SegmentWriter::finalize_as_last() {
  if (!writer_->write_packet({}, packets_ * kFrameSamples, true)) {
    return write_failure("Failed to write EoS packet");
  }
  if (!writer_->flush()) return write_failure("Failed to flush segment file");
  return {};
}

util::Result<EncodingStats> encoder_worker(util::Receiver<std::vector<float>> input,
                                           const std::filesystem::path& base,
                                           const std::string& label) {
  auto run = run_encoder(std::move(input), base, label);
  if (run.failure) return std::move(*run.failure);
  return run.stats;
}

namespace {

// A tenth of a second of 20 ms blocks, or fewer when they come faster than they are played.
constexpr std::chrono::milliseconds kGatherFor{100};
constexpr std::size_t kGatherMost = 5;

util::Result<EncoderPtr> create_encoder() {
  int err = OPUS_OK;
  EncoderPtr encoder(opus_encoder_create(kSampleRate, kChannels, OPUS_APPLICATION_AUDIO, &err));
  if (err != OPUS_OK || !encoder) {
    return util::make_error(opus_strerror(err)).context("Failed to create Opus encoder");
  }
  err = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(kBitrate));
  if (err != OPUS_OK) {
    return util::make_error(opus_strerror(err)).context("Failed to set Opus bitrate");
  }
  return encoder;
}

// Leaves an open segment with room for one more packet: a full one is finalized and counted, and
// the next in the chain opened. On a failure `segment` still holds what could not be finished.
util::Result<void> ensure_open_segment(std::unique_ptr<SegmentWriter>& segment,
                                       const std::filesystem::path& base, const std::string& label,
                                       std::uint64_t& counter, EncodingStats& stats) {
  if (segment && segment->packets() < kPacketsPerSegment) return {};
  if (segment) {
    if (auto done = segment->finalize_as_last(); !done) {
      const auto index = segment->index();
      return std::move(done).error().context(
          fmt::format("[{}] Failed to finalize segment {}", label, index));
    }
    segment.reset();
    ++counter;
    ++stats.segments;
  }
  auto opened = SegmentWriter::open(base, counter);
  if (!opened) {
    return std::move(opened).error().context(
        fmt::format("[{}] Failed to open segment {}", label, counter));
  }
  segment = std::move(*opened);
  return {};
}

// Encodes one 20 ms frame of interleaved samples into the open segment and counts it.
util::Result<void> encode_frame(OpusEncoder* encoder, const float* frame, SegmentWriter& segment,
                                const std::string& label, EncodingStats& stats) {
  std::uint8_t packet[kMaxPacketBytes];
  const opus_int32 size = opus_encode_float(encoder, frame, static_cast<int>(kFrameSamples), packet,
                                            static_cast<opus_int32>(kMaxPacketBytes));
  if (size < 0) return util::make_error(opus_strerror(size)).context("Opus encode failed");
  const std::span<const std::uint8_t> bytes(packet, static_cast<std::size_t>(size));
  if (auto written = segment.write_audio(bytes); !written) {
    return std::move(written).error().context(
        fmt::format("[{}] Failed to write audio packet to segment {}", label, segment.index()));
  }
  ++stats.packets;
  stats.bytes += static_cast<std::uint64_t>(size);
  stats.samples += kFrameSamples;
  return {};
}

void log_summary(const std::string& label, const EncodingStats& stats) {
  if (stats.segments > 0) {
    util::log_out(fmt::format("[{}] Encoding done: {} segments, {} packets, {} bytes, {:.2f}s",
                              label, stats.segments, stats.packets, stats.bytes,
                              static_cast<double>(stats.samples) / 48000.0));
  } else {
    util::log_out(fmt::format("[{}] No samples received — skipping segment files.", label));
  }
}

}  // namespace

EncoderRun run_encoder(util::Receiver<std::vector<float>> input, const std::filesystem::path& base,
                       const std::string& label) {
  EncoderRun run;
  std::unique_ptr<SegmentWriter> segment;
  // Ends the thread's writing on a failure: logged whole at once, the open segment closed.
  auto stop_on = [&](util::Error failure) -> EncoderRun {
    util::log_err(fmt::format("[{}] encoder stopped: {}", label, failure.chain()));
    discard(std::move(segment));
    run.failure = std::move(failure);
    return std::move(run);
  };

  auto encoder = create_encoder();
  if (!encoder) return stop_on(std::move(encoder).error());

  std::vector<float> pending;
  pending.reserve(2 * kFrameFloats);
  std::uint64_t counter = 0;
  while (auto block = input.recv()) {
    pending.insert(pending.end(), block->begin(), block->end());
    // Waking for every 20 ms block costs more than encoding it: keeping up, the blocks of the
    // next tenth of a second gather and are encoded together (a closing channel ends the wait at
    // once). Behind, blocks are taken one at a time, so no backlog is copied in one piece.
    for (const auto& more : input.gathered(kGatherFor, kGatherMost)) {
      pending.insert(pending.end(), more.begin(), more.end());
    }
    std::size_t offset = 0;
    for (; pending.size() - offset >= kFrameFloats; offset += kFrameFloats) {
      if (auto open = ensure_open_segment(segment, base, label, counter, run.stats); !open) {
        return stop_on(std::move(open).error());
      }
      const float* frame = pending.data() + offset;
      if (auto encoded = encode_frame(encoder->get(), frame, *segment, label, run.stats);
          !encoded) {
        return stop_on(std::move(encoded).error());
      }
    }
    // The buffer keeps its capacity; only the tail under one frame moves to the front.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  if (segment) {
    if (auto done = segment->finalize_as_last(); !done) {
      return stop_on(std::move(done).error().context(
          fmt::format("[{}] Failed to finalize last segment", label)));
    }
    segment.reset();
    ++run.stats.segments;
  }
  log_summary(label, run.stats);
  return run;
}

}  // namespace murlowen::capture::encoding
