/*
 * Turns packets into Ogg pages through libogg and writes them to a buffered stdio file. Each
 * packet enters the stream state through put, finished pages go out through write_page, and flush
 * pushes the stdio buffer to the descriptor. The first failed write sets failed_, which is never
 * cleared, so later packets are refused. close does not empty a page still being filled, so a last
 * packet or write_through has to come before it.
 */
#include "capture/ogg_file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace murlowen::capture::encoding {

namespace {
constexpr std::size_t kWriteBuffer = 8192;
}

util::Result<std::unique_ptr<OggFileWriter>> OggFileWriter::create(
    const std::filesystem::path& path, std::uint32_t serial, std::size_t page_packets) {
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return util::make_error(std::strerror(errno));
  return adopt(std::move(fd), serial, page_packets);
}

util::Result<std::unique_ptr<OggFileWriter>> OggFileWriter::adopt(util::UniqueFd fd,
                                                                  std::uint32_t serial,
                                                                  std::size_t page_packets) {
  std::FILE* file = ::fdopen(fd.get(), "wb");
  if (file == nullptr) return util::make_error(std::strerror(errno));
  // Given up only once fdopen has succeeded, because fclose closes the descriptor from here on;
  // after a failed fdopen the UniqueFd still does.
  fd.release();
  // Has to come before the first write on the stream.
  std::setvbuf(file, nullptr, _IOFBF, kWriteBuffer);
  return std::unique_ptr<OggFileWriter>(new OggFileWriter(file, serial, page_packets));
}

OggFileWriter::OggFileWriter(std::FILE* file, std::uint32_t serial, std::size_t page_packets)
    : file_(file), serial_(serial), page_packets_(page_packets) {
  // The serial is an arbitrary 32-bit pattern; libogg stores it as int.
  ogg_stream_init(&stream_, static_cast<int>(serial));
}

OggFileWriter::~OggFileWriter() {
  ogg_stream_clear(&stream_);
  if (file_ != nullptr) std::fclose(file_);
}

bool OggFileWriter::put(std::span<const std::uint8_t> data, std::uint64_t granule, bool last) {
  ogg_packet packet{};
  // libogg copies the bytes in ogg_stream_packetin, so the caller's span need not outlive the
  // call; the cast only suits the non-const field.
  packet.packet = const_cast<unsigned char*>(data.data());
  packet.bytes = static_cast<long>(data.size());
  packet.b_o_s = packet_no_ == 0 ? 1 : 0;
  packet.e_o_s = last ? 1 : 0;
  packet.granulepos = static_cast<ogg_int64_t>(granule);
  packet.packetno = packet_no_++;
  ++on_page_;
  return ogg_stream_packetin(&stream_, &packet) == 0;
}

// Keeps the first failure's number, and must run right after the failing call, before anything
// else changes errno.
void OggFileWriter::fail() {
  if (!failed_) errno_ = errno;
  failed_ = true;
}

bool OggFileWriter::write_page(const ogg_page& page) {
  if (file_ == nullptr) {
    failed_ = true;
    return false;
  }
  if (std::fwrite(page.header, 1, static_cast<std::size_t>(page.header_len), file_) !=
          static_cast<std::size_t>(page.header_len) ||
      std::fwrite(page.body, 1, static_cast<std::size_t>(page.body_len), file_) !=
          static_cast<std::size_t>(page.body_len)) {
    fail();
  }
  return !failed_;
}

bool OggFileWriter::close_pages() {
  on_page_ = 0;
  ogg_page page;
  // Unbounded fill, as for ordinary pages: only 255 lacing values split what is written out.
  while (ogg_stream_flush_fill(&stream_, &page, INT_MAX) != 0) {
    if (!write_page(page)) return false;
  }
  return true;
}

bool OggFileWriter::write_page_packet(std::span<const std::uint8_t> data, std::uint64_t granule,
                                      bool last) {
  if (failed_ || !put(data, granule, last)) return false;
  return close_pages();
}

bool OggFileWriter::write_packet(std::span<const std::uint8_t> data, std::uint64_t granule,
                                 bool last) {
  if (failed_ || !put(data, granule, last)) return false;
  ogg_page page;
  // With an unreachable fill target a page closes only on 255 lacing values or at the end.
  while (ogg_stream_pageout_fill(&stream_, &page, INT_MAX) != 0) {
    if (!write_page(page)) return false;
  }
  // With a limit of 50, the 50th packet brings on_page_ to 50 and closes the page; a limit of 0
  // switches this test off.
  const bool page_full = page_packets_ != 0 && on_page_ >= page_packets_;
  return !(last || page_full) || close_pages();
}

bool OggFileWriter::write_through() {
  return !failed_ && close_pages() && flush();
}

bool OggFileWriter::flush() {
  if (failed_ || file_ == nullptr) return false;
  if (std::fflush(file_) != 0) fail();
  return !failed_;
}

bool OggFileWriter::close() {
  if (file_ == nullptr) return false;
  const bool flushed = flush();
  // Runs even when the flush failed, since fclose gives up the stream either way; clearing file_
  // then keeps the destructor from closing it twice.
  const bool closed = std::fclose(file_) == 0;
  if (!closed) fail();
  file_ = nullptr;
  return flushed && closed;
}

}  // namespace murlowen::capture::encoding
