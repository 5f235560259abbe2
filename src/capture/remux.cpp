#include "capture/remux.hpp"

#include <fmt/format.h>
#include <ogg/ogg.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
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
  explicit OggPacketReader(const std::filesystem::path& path) : file_(path, std::ios::binary) {
    ogg_sync_init(&sync_);
  }
  ~OggPacketReader() {
    if (stream_ready_) ogg_stream_clear(&stream_);
    ogg_sync_clear(&sync_);
  }
  OggPacketReader(const OggPacketReader&) = delete;
  OggPacketReader& operator=(const OggPacketReader&) = delete;

  bool is_open() const { return file_.is_open(); }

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
      file_.read(buffer, kChunk);
      const std::streamsize read = file_.gcount();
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

  static constexpr long kChunk = 16384;
  std::ifstream file_;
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

// Hands `visit` every packet of the segments in order, until it answers false.
template <typename Visit>
bool for_each_packet(const std::vector<std::filesystem::path>& segments, Visit&& visit) {
  for (const auto& segment : segments) {
    OggPacketReader reader(segment);
    if (!reader.is_open()) continue;
    ogg_packet packet;
    while (reader.next(packet)) {
      if (packet.bytes == 0) continue;
      if (!visit(packet)) return false;
    }
  }
  return true;
}

bool is_header(const ogg_packet& packet) {
  return starts_with_magic(packet, "OpusHead") || starts_with_magic(packet, "OpusTags");
}

// Copies every packet of the segments, in order, into one stream through `writer`.
util::Result<void> write_joined(OggFileWriter& writer,
                                const std::vector<std::filesystem::path>& segments,
                                JoinedStream& joined) {
  bool head_written = false;
  bool tags_written = false;
  const char* failed = nullptr;
  for_each_packet(segments, [&](const ogg_packet& packet) {
    const std::span<const std::uint8_t> data(packet.packet, static_cast<std::size_t>(packet.bytes));
    if (starts_with_magic(packet, "OpusHead")) {
      if (head_written) return true;
      if (!writer.write_page_packet(data, 0)) failed = "remux: write OpusHead failed";
      head_written = true;
    } else if (starts_with_magic(packet, "OpusTags")) {
      if (tags_written) return true;
      if (!writer.write_page_packet(data, 0)) failed = "remux: write OpusTags failed";
      tags_written = true;
    } else {
      ++joined.packets;
      joined.bytes += data.size();
      if (!writer.write_packet(data, joined.packets * kFrameSamples, false)) {
        failed = "remux: write audio packet failed";
      }
    }
    return failed == nullptr;
  });
  if (failed != nullptr) return write_failure(writer, failed);
  if (!writer.write_packet({}, joined.packets * kFrameSamples, true)) {
    return write_failure(writer, "remux: write EoS failed");
  }
  if (!writer.close()) return write_failure(writer, "remux: flush failed");
  return {};
}

// The same into the file `path`, which becomes `output`.
util::Result<void> write_joined(const std::filesystem::path& path,
                                const std::filesystem::path& output,
                                const std::vector<std::filesystem::path>& segments,
                                JoinedStream& joined) {
  auto created = OggFileWriter::create(path, rand_serial());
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
  JoinedStream joined{segments.size(), 0, 0};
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
                            output.string(),
                            static_cast<double>(joined.packets * kFrameSamples) / 48000.0));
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
  JoinedStream counted{segments.size(), 0, 0};
  for_each_packet(segments, [&](const ogg_packet& packet) {
    if (!is_header(packet)) {
      ++counted.packets;
      counted.bytes += static_cast<std::uint64_t>(packet.bytes);
    }
    return true;
  });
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
  auto writer = OggFileWriter::adopt(std::move(writing), kServedSerial);
  if (!writer) return std::move(writer).error().context("join in memory");
  JoinedStream joined;
  if (auto written = write_joined(**writer, segments, joined); !written) {
    return std::move(written).error().context("join in memory");
  }
  return memory;
}

}  // namespace murlowen::capture::encoding
