#pragma once
// One logical Ogg stream written packet by packet into a buffered file. A page is closed by a
// header that must sit alone on it, by the stream's last packet, by a write-through, or once it
// holds as many packets as the writer allows (so a player never waits long for the next page).
#include <ogg/ogg.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace murlowen::capture::encoding {

class OggFileWriter {
 public:
  // Creates (or truncates) the file, readable by the user alone (0600), behind an 8,192-byte
  // buffer. Pages hold at most `page_packets` packets (0: as many as 255 lacing values allow).
  // The error's text is the system's.
  static util::Result<std::unique_ptr<OggFileWriter>> create(const std::filesystem::path& path,
                                                             std::uint32_t serial,
                                                             std::size_t page_packets = 0);
  // The same over a descriptor already open for writing, which the writer then owns.
  static util::Result<std::unique_ptr<OggFileWriter>> adopt(util::UniqueFd fd, std::uint32_t serial,
                                                            std::size_t page_packets = 0);
  ~OggFileWriter();
  OggFileWriter(const OggFileWriter&) = delete;
  OggFileWriter& operator=(const OggFileWriter&) = delete;

  // A packet that ends its page (the Opus headers). The first one is flagged as the first page;
  // `last` ends the stream there.
  bool write_page_packet(std::span<const std::uint8_t> data, std::uint64_t granule,
                         bool last = false);
  // An ordinary packet; `last` marks the end of the stream on it and closes the last page.
  bool write_packet(std::span<const std::uint8_t> data, std::uint64_t granule, bool last);
  // Hands the buffered bytes to the file.
  bool flush();
  // Closes the page being filled and hands it to the file with everything before it, so what was
  // written so far stays readable if the process dies (no fsync: a crash of the program, not of
  // the system).
  bool write_through();
  // Flushes and closes the file; false when a byte may not have reached it. Nothing can be
  // written afterwards.
  bool close();
  // The system's error number of the first failed write, 0 when none failed.
  int error_number() const { return errno_; }

  std::uint32_t serial() const { return serial_; }

 private:
  OggFileWriter(std::FILE* file, std::uint32_t serial, std::size_t page_packets);
  bool put(std::span<const std::uint8_t> data, std::uint64_t granule, bool last);
  bool write_page(const ogg_page& page);
  // Writes out every packet not yet on a written page, closing the page being filled.
  bool close_pages();
  void fail();

  std::FILE* file_;
  ogg_stream_state stream_{};
  std::int64_t packet_no_ = 0;
  std::uint32_t serial_;
  std::size_t page_packets_;
  std::size_t on_page_ = 0;  // packets put since the last page was closed
  bool failed_ = false;
  int errno_ = 0;
};

}  // namespace murlowen::capture::encoding
