#include "capture/remux.hpp"

#include <fmt/format.h>
#include <ogg/ogg.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "capture/encoding.hpp"
#include "capture/ogg_file_writer.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace murlowen::capture::encoding {

namespace {

constexpr std::uint64_t kNoKey = std::numeric_limits<std::uint64_t>::max();

bool starts_with_magic(const ogg_packet& packet, const char* magic) {
  return packet.bytes >= 8 && std::memcmp(packet.packet, magic, 8) == 0;
}

// Reads the packets of one Ogg stream from a file; stops at the end or at the first damage.
class OggPacketReader {
 public:
  explicit OggPacketReader(const std::filesystem::path& path) : file_(open_segment(path)) {
    ogg_sync_init(&sync_);
  }
  ~OggPacketReader() {
    if (stream_ready_) ogg_stream_clear(&stream_);
    ogg_sync_clear(&sync_);
  }
  OggPacketReader(const OggPacketReader&) = delete;
  OggPacketReader& operator=(const OggPacketReader&) = delete;

  bool is_open() const { return file_.valid(); }

  // The next packet, or false at the end of the file or on a read error.
  bool next(ogg_packet& packet) {
    while (!broken_) {
      if (stream_ready_) {
        const int got = ogg_stream_packetout(&stream_, &packet);
        if (got == 1) return true;
        if (got < 0) {  // a gap in the stream: the segment is damaged from here on
          broken_ = true;
          return false;
        }
      }
      if (!next_page()) return false;
    }
    return false;
  }

 private:
  bool next_page() {
    ogg_page page;
    for (;;) {
      const int got = ogg_sync_pageout(&sync_, &page);
      if (got == 1) break;
      if (got < 0) {  // bytes that are not a valid page (bad checksum, garbage)
        broken_ = true;
        return false;
      }
      char* buffer = ogg_sync_buffer(&sync_, kChunk);
      ssize_t read = 0;
      do {
        read = ::read(file_.get(), buffer, kChunk);
      } while (read < 0 && errno == EINTR);
      if (read <= 0) return false;  // end of file; a trailing partial page is dropped
      ogg_sync_wrote(&sync_, static_cast<long>(read));
    }
    if (!stream_ready_) {
      ogg_stream_init(&stream_, ogg_page_serialno(&page));
      stream_ready_ = true;
    }
    if (ogg_stream_pagein(&stream_, &page) != 0) {
      broken_ = true;
      return false;
    }
    return true;
  }

  // A segment is opened as what it is at that moment, never through a link and never waiting
  // on a FIFO that something swapped in: anything but a regular file reads as no segment.
  static util::UniqueFd open_segment(const std::filesystem::path& path) {
    util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return fd;
  }

  static constexpr long kChunk = 16384;
  util::UniqueFd file_;
  ogg_sync_state sync_{};
  ogg_stream_state stream_{};
  bool stream_ready_ = false;
  bool broken_ = false;
};

// The cause of a failed write: the system's words when it gave any.
util::Error write_failure(const OggFileWriter& writer, const char* what) {
  if (writer.error_number() == 0) return util::make_error(what);
  return util::make_error(std::strerror(writer.error_number())).context(what);
}

std::string creation_failure(const std::filesystem::path& output) {
  return fmt::format("Failed to create remux output: {}", output.string());
}

// One segment's packets, read whole: five seconds of audio are a few tens of kilobytes.
struct SegmentPackets {
  std::vector<std::uint8_t> head;           // its identification header, when it has one
  std::vector<std::uint8_t> tags;           // its comment header, when it has one
  std::vector<std::uint8_t> bytes;          // the audio packets back to back
  std::vector<std::size_t> ends;            // where each audio packet ends in `bytes`
  std::optional<std::int64_t> end_granule;  // of its end-of-stream page, when it was read

  std::size_t count() const { return ends.size(); }
  std::span<const std::uint8_t> packet(std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : ends[i - 1];
    return {bytes.data() + from, ends[i] - from};
  }
  std::uint64_t pre_skip() const { return head.size() >= 19 ? pre_skip_of(head) : 0; }
  // The packets whose audio the segment plays. A packet beyond them (the encoder writes one at the
  // end of every segment) only brings out the codec's delayed samples: the next segment's first
  // packet, or a closing packet of silence.
  std::size_t own() const {
    if (!end_granule) return count();
    const auto played = *end_granule - static_cast<std::int64_t>(pre_skip());
    if (played <= 0) return 0;
    const auto packets = (static_cast<std::uint64_t>(played) + kFrameSamples - 1) / kFrameSamples;
    return std::min<std::size_t>(count(), packets);
  }
  // The samples of its last packet that its end granule leaves unplayed, less than one packet.
  std::uint64_t end_trim() const {
    const auto decoded = static_cast<std::int64_t>(count() * kFrameSamples);
    if (!end_granule || *end_granule >= decoded) return 0;
    const auto trim = static_cast<std::uint64_t>(decoded - *end_granule);
    return trim < kFrameSamples ? trim : 0;
  }

  static std::uint16_t pre_skip_of(const std::vector<std::uint8_t>& head) {
    return static_cast<std::uint16_t>(head[10] | (head[11] << 8));
  }
};

SegmentPackets read_segment(const std::filesystem::path& path) {
  SegmentPackets out;
  OggPacketReader reader(path);
  if (!reader.is_open()) return out;
  ogg_packet packet;
  while (reader.next(packet)) {
    if (packet.e_o_s) out.end_granule = packet.granulepos;
    // Empty: the end-of-stream packet of segments written before the pre-skip was set.
    if (packet.bytes == 0) continue;
    const std::span<const std::uint8_t> data(packet.packet, static_cast<std::size_t>(packet.bytes));
    if (starts_with_magic(packet, "OpusHead")) {
      if (out.head.empty()) out.head.assign(data.begin(), data.end());
    } else if (starts_with_magic(packet, "OpusTags")) {
      if (out.tags.empty()) out.tags.assign(data.begin(), data.end());
    } else {
      out.bytes.insert(out.bytes.end(), data.begin(), data.end());
      out.ends.push_back(out.bytes.size());
    }
  }
  return out;
}

// The joined stream of `segments`, handed to `out` in order: both headers (`out.headers`), then
// every audio packet with its granule position, the last one flagged (`out.audio`), or, without
// any audio, the end of the stream on its headers. Each answers the text of its failure, or
// nullptr. `joined` counts what was handed.
template <typename Out>
const char* join_packets(const std::vector<std::filesystem::path>& segments, Out& out,
                         JoinedStream& joined) {
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> tags;
  std::uint64_t pre_skip = 0;
  bool headers_out = false;
  auto put_headers = [&](bool ends_stream) -> const char* {
    if (headers_out) return nullptr;
    headers_out = true;
    if (head.size() < 19) head = opus_head(encoder_lookahead());
    // Segments written before the pre-skip was set: their packets come from the same encoder,
    // whose look-ahead is the delay to skip.
    if (SegmentPackets::pre_skip_of(head) == 0) {
      const auto lookahead = encoder_lookahead();
      head[10] = static_cast<std::uint8_t>(lookahead & 0xff);
      head[11] = static_cast<std::uint8_t>(lookahead >> 8);
    }
    pre_skip = SegmentPackets::pre_skip_of(head);
    if (tags.empty()) tags = opus_tags();
    return out.headers(head, tags, ends_stream);
  };
  std::uint64_t decoded = 0;
  auto put_audio = [&](const SegmentPackets& segment, std::size_t count,
                       bool ends_stream) -> const char* {
    for (std::size_t i = 0; i < count; ++i) {
      const auto data = segment.packet(i);
      const bool last = ends_stream && i + 1 == count;
      decoded += kFrameSamples;
      ++joined.packets;
      joined.bytes += data.size();
      const std::uint64_t granule = last ? decoded - segment.end_trim() : decoded;
      if (last) joined.samples = granule > pre_skip ? granule - pre_skip : 0;
      if (const char* failed = out.audio(data, granule, last)) return failed;
    }
    return nullptr;
  };

  // A segment's packets are handed on once it is known whether another segment follows it: only
  // the last one keeps the packet beyond its own audio.
  SegmentPackets previous;
  for (const auto& path : segments) {
    SegmentPackets current = read_segment(path);
    if (head.empty()) head = current.head;
    if (tags.empty()) tags = current.tags;
    if (current.count() == 0) continue;
    if (const char* failed = put_headers(false)) return failed;
    if (const char* failed = put_audio(previous, previous.own(), false)) return failed;
    previous = std::move(current);
  }
  if (previous.count() == 0) return put_headers(true);
  return put_audio(previous, previous.count(), true);
}

// Writes what `join_packets` hands it into one Ogg stream.
struct StreamOut {
  OggFileWriter& writer;
  const char* headers(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tags,
                      bool ends_stream) {
    if (!writer.write_page_packet(head, 0)) return "remux: write OpusHead failed";
    if (!writer.write_page_packet(tags, 0, ends_stream)) return "remux: write OpusTags failed";
    return nullptr;
  }
  const char* audio(std::span<const std::uint8_t> data, std::uint64_t granule, bool last) {
    return writer.write_packet(data, granule, last) ? nullptr : "remux: write audio packet failed";
  }
};

// Counts what `join_packets` hands it and writes nothing.
struct CountOut {
  const char* headers(std::span<const std::uint8_t>, std::span<const std::uint8_t>, bool) {
    return nullptr;
  }
  const char* audio(std::span<const std::uint8_t>, std::uint64_t, bool) { return nullptr; }
};

// Copies the audio of the segments, in order, into one stream through `writer`.
util::Result<void> write_joined(OggFileWriter& writer,
                                const std::vector<std::filesystem::path>& segments,
                                JoinedStream& joined) {
  StreamOut out{writer};
  if (const char* failed = join_packets(segments, out, joined)) {
    return write_failure(writer, failed);
  }
  if (!writer.close()) return write_failure(writer, "remux: flush failed");
  return {};
}

// The same into the file `path`, which becomes `output`.
util::Result<void> write_joined(const std::filesystem::path& path,
                                const std::filesystem::path& output,
                                const std::vector<std::filesystem::path>& segments,
                                JoinedStream& joined) {
  auto created = OggFileWriter::create(path, rand_serial(), kWriteThroughPackets);
  if (!created) return std::move(created).error().context(creation_failure(output));
  return write_joined(**created, segments, joined);
}

// The segment files `<stem>-*.opus` of `folder`, in index order.
std::vector<std::filesystem::path> segments_of(const std::filesystem::path& folder,
                                               const std::string& stem) {
  std::vector<std::filesystem::path> segments;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return segments;
  const std::string prefix = stem + "-";
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = util::to_valid_utf8(it->path().filename().native());
    if (name.starts_with(prefix) && name.ends_with(".opus")) segments.push_back(it->path());
  }
  std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
    return segment_sort_key(a) < segment_sort_key(b);
  });
  return segments;
}

util::Result<void> rename_into_place(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return util::make_error(ec.message()).context(creation_failure(to));
  return {};
}

}  // namespace

std::uint64_t segment_sort_key(const std::filesystem::path& path) {
  if (!path.has_stem()) return kNoKey;
  const std::string stem = path.stem().native();
  if (!util::is_valid_utf8(stem)) return kNoKey;
  const auto dash = stem.rfind('-');
  std::string_view digits =
      dash == std::string::npos ? std::string_view(stem) : std::string_view(stem).substr(dash + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kNoKey;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return kNoKey;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kNoKey - digit) / 10) return kNoKey;
    value = value * 10 + digit;
  }
  return value;
}

util::Result<JoinedStream> remux_segments_into_single_stream(const std::filesystem::path& folder,
                                                             const std::string& stem) {
  const auto segments = segments_of(folder, stem);
  if (segments.empty()) return JoinedStream{};

  const auto output = folder / (stem + ".opus");
  const auto partial = folder / (stem + ".opus.partial");
  JoinedStream joined{segments.size(), 0, 0, 0};
  // Written under another name and renamed whole: a joined file that exists is complete, and a
  // join that fails (a full disk) leaves the segments as the recording.
  auto written = write_joined(partial, output, segments, joined);
  if (written) written = rename_into_place(partial, output);
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return std::move(written).error();
  }
  util::log_out(fmt::format("[remux] {}: {} segments → {} ({:.2f}s)", stem, segments.size(),
                            output.string(), static_cast<double>(joined.samples) / 48000.0));
  return joined;
}

JoinedStream remux_or_keep_segments(const std::filesystem::path& folder, const std::string& stem) {
  auto joined = remux_segments_into_single_stream(folder, stem);
  if (joined) return *joined;
  util::log_err(fmt::format("[remux] {}: {}", stem, joined.error().chain()));
  return count_segments(folder, stem);
}

JoinedStream count_segments(const std::filesystem::path& folder, const std::string& stem) {
  const auto segments = segments_of(folder, stem);
  JoinedStream counted{segments.size(), 0, 0, 0};
  CountOut out;
  join_packets(segments, out, counted);
  return counted;
}

bool awaits_join(const std::filesystem::path& folder, const std::string& stem) {
  std::error_code ec;
  if (std::filesystem::exists(folder / (stem + ".opus"), ec) || ec) return false;
  return !segments_of(folder, stem).empty();
}

util::Result<util::UniqueFd> join_in_memory(const std::filesystem::path& segment) {
  const std::string name = segment.filename().native();
  const auto dash = name.rfind('-');
  if (dash == std::string::npos || !name.ends_with(".opus")) {
    return util::make_error("not a segment: " + segment.string());
  }
  auto segments = segments_of(segment.parent_path(), name.substr(0, dash));
  // Served to the players under the asset rules, which never follow a link out of the folder.
  std::erase_if(segments, [](const auto& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular;
  });
  util::UniqueFd memory(::memfd_create("joined", MFD_CLOEXEC));
  if (!memory.valid()) return util::make_error(std::strerror(errno)).context("join in memory");
  util::UniqueFd writing(::dup(memory.get()));
  if (!writing.valid()) return util::make_error(std::strerror(errno)).context("join in memory");
  // The same bytes at every request: the player reads one stream in ranges over several.
  constexpr std::uint32_t kServedSerial = 0x6a6f696e;
  auto writer = OggFileWriter::adopt(std::move(writing), kServedSerial, kWriteThroughPackets);
  if (!writer) return std::move(writer).error().context("join in memory");
  JoinedStream joined;
  if (auto written = write_joined(**writer, segments, joined); !written) {
    return std::move(written).error().context("join in memory");
  }
  return memory;
}

}  // namespace murlowen::capture::encoding
