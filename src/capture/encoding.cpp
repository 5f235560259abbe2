#include "capture/encoding.hpp"

#include <fmt/format.h>
#include <opus/opus.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>

#include "util/log.hpp"
#include "util/text.hpp"
#include "version.hpp"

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

std::vector<std::uint8_t> opus_head(std::uint16_t pre_skip) {
  std::vector<std::uint8_t> out;
  put_text(out, "OpusHead");
  out.push_back(1);            // version
  out.push_back(kChannels);    // channel count
  put_le16(out, pre_skip);     // pre-skip
  put_le32(out, kSampleRate);  // input sample rate
  put_le16(out, 0);            // output gain
  out.push_back(0);            // channel mapping family
  return out;
}

std::vector<std::uint8_t> opus_tags() {
  const std::string vendor = std::string("murlowen/") + config::kAppVersion;
  std::vector<std::uint8_t> out;
  put_text(out, "OpusTags");
  put_le32(out, static_cast<std::uint32_t>(vendor.size()));
  put_text(out, vendor.c_str());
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
                                                                 std::uint64_t index,
                                                                 std::uint16_t pre_skip) {
  const auto path = segment_path(base, index);
  auto writer = OggFileWriter::create(path, rand_serial(), kWriteThroughPackets);
  if (!writer) {
    return std::move(writer).error().context(
        fmt::format("Failed to create segment file: {}", path.string()));
  }
  std::unique_ptr<SegmentWriter> segment(
      new SegmentWriter(std::move(*writer), index, path, pre_skip));
  if (!segment->writer_->write_page_packet(opus_head(pre_skip), 0)) {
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

util::Result<void> SegmentWriter::finalize_as_last(std::span<const std::uint8_t> closing) {
  // Decoded, the segment's packets give its audio after the pre-skip; the granule ends it there.
  if (!writer_->write_packet(closing, pre_skip_ + packets_ * kFrameSamples, true)) {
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

// One encoder thread's chain of segments.
struct SegmentChain {
  const std::filesystem::path& base;
  const std::string& label;
  std::uint16_t pre_skip;
  std::unique_ptr<SegmentWriter> segment;  // the open one
  std::uint64_t counter = 0;               // segments finalized, the index of the next
};

// Encodes one 20 ms frame of interleaved samples into `packet`.
util::Result<std::span<const std::uint8_t>> encode_frame(
    OpusEncoder* encoder, const float* frame, std::array<std::uint8_t, kMaxPacketBytes>& packet) {
  const opus_int32 size = opus_encode_float(encoder, frame, static_cast<int>(kFrameSamples),
                                            packet.data(), static_cast<opus_int32>(packet.size()));
  if (size < 0) return util::make_error(opus_strerror(size)).context("Opus encode failed");
  return std::span<const std::uint8_t>(packet.data(), static_cast<std::size_t>(size));
}

// Writes the packet of one captured frame. A full segment takes it as its closing packet and is
// finalized and counted; the packet then opens the next segment. On a failure `chain.segment`
// still holds what could not be finished.
util::Result<void> write_frame(SegmentChain& chain, std::span<const std::uint8_t> packet,
                               EncodingStats& stats) {
  auto& segment = chain.segment;
  if (segment && segment->packets() >= kPacketsPerSegment) {
    if (auto done = segment->finalize_as_last(packet); !done) {
      const auto index = segment->index();
      return std::move(done).error().context(
          fmt::format("[{}] Failed to finalize segment {}", chain.label, index));
    }
    segment.reset();
    ++chain.counter;
    ++stats.segments;
  }
  if (!segment) {
    auto opened = SegmentWriter::open(chain.base, chain.counter, chain.pre_skip);
    if (!opened) {
      return std::move(opened).error().context(
          fmt::format("[{}] Failed to open segment {}", chain.label, chain.counter));
    }
    segment = std::move(*opened);
  }
  if (auto written = segment->write_audio(packet); !written) {
    return std::move(written).error().context(fmt::format(
        "[{}] Failed to write audio packet to segment {}", chain.label, segment->index()));
  }
  ++stats.packets;
  stats.bytes += packet.size();
  stats.samples += kFrameSamples;
  return {};
}

// Ends the open segment with a frame of silence, which brings out the last samples the codec
// still held back.
util::Result<void> finish_chain(SegmentChain& chain, OpusEncoder* encoder, EncodingStats& stats) {
  const std::vector<float> silence(kFrameFloats, 0.0f);
  std::array<std::uint8_t, kMaxPacketBytes> buffer;
  auto closing = encode_frame(encoder, silence.data(), buffer);
  if (!closing) return std::move(closing).error();
  if (auto done = chain.segment->finalize_as_last(*closing); !done) {
    return std::move(done).error().context(
        fmt::format("[{}] Failed to finalize last segment", chain.label));
  }
  chain.segment.reset();
  ++stats.segments;
  ++stats.packets;
  stats.bytes += closing->size();
  return {};
}

std::uint16_t lookahead_of(OpusEncoder* encoder) {
  opus_int32 lookahead = 0;
  if (opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK) return 0;
  return static_cast<std::uint16_t>(lookahead);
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

std::uint16_t encoder_lookahead() {
  auto encoder = create_encoder();
  return encoder ? lookahead_of(encoder->get()) : 0;
}

EncoderRun run_encoder(util::Receiver<std::vector<float>> input, const std::filesystem::path& base,
                       const std::string& label) {
  EncoderRun run;
  SegmentChain chain{base, label, 0, nullptr};
  // Ends the thread's writing on a failure: logged whole at once, the open segment closed.
  auto stop_on = [&](util::Error failure) -> EncoderRun {
    util::log_err(fmt::format("[{}] encoder stopped: {}", label, failure.chain()));
    discard(std::move(chain.segment));
    run.failure = std::move(failure);
    return std::move(run);
  };

  auto encoder = create_encoder();
  if (!encoder) return stop_on(std::move(encoder).error());
  chain.pre_skip = lookahead_of(encoder->get());

  std::vector<float> pending;
  pending.reserve(2 * kFrameFloats);
  std::array<std::uint8_t, kMaxPacketBytes> buffer;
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
      auto packet = encode_frame(encoder->get(), pending.data() + offset, buffer);
      if (!packet) return stop_on(std::move(packet).error());
      if (auto written = write_frame(chain, *packet, run.stats); !written) {
        return stop_on(std::move(written).error());
      }
    }
    // The buffer keeps its capacity; only the tail under one frame moves to the front.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  if (chain.segment) {
    if (auto done = finish_chain(chain, encoder->get(), run.stats); !done) {
      return stop_on(std::move(done).error());
    }
  }
  log_summary(label, run.stats);
  return run;
}

}  // namespace murlowen::capture::encoding
