#pragma once
// Joining one source's segment files into a single Ogg Opus stream (sys.opus, mic.opus). Packets
// are copied, never re-encoded; the segments stay in place as the fallback recording.
#include <cstdint>
#include <filesystem>
#include <string>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace murlowen::capture::encoding {

// Sort key of a segment path: the number after the last "-" of its stem; the largest value for
// anything that is not a plain decimal number, so such files go last.
std::uint64_t segment_sort_key(const std::filesystem::path& path);

// What one joined file holds.
struct JoinedStream {
  std::uint64_t segments = 0;  // segment files found, read or not
  std::uint64_t packets = 0;   // audio packets, 960 samples each when decoded
  std::uint64_t bytes = 0;     // bytes of those packets, without the Ogg framing
  std::uint64_t samples = 0;   // samples per channel it plays: decoded, less pre-skip and trimming
};

// Joins `<folder>/<stem>-*.opus` in index order into `<folder>/<stem>.opus`. A folder without
// segments is not an error and writes nothing; unreadable segments or pages are skipped.
util::Result<JoinedStream> remux_segments_into_single_stream(const std::filesystem::path& folder,
                                                             const std::string& stem);

// The same join for a stop or a recovery, where a failure is logged and the segments stay as the
// recording: it then counts what they hold.
JoinedStream remux_or_keep_segments(const std::filesystem::path& folder, const std::string& stem);

// What a join of `<folder>/<stem>-*.opus` would count, read without writing anything.
JoinedStream count_segments(const std::filesystem::path& folder, const std::string& stem);

// Whether `folder` holds segments of `stem` but not their joined file (its join failed).
bool awaits_join(const std::filesystem::path& folder, const std::string& stem);

// The stream that `segment` (`<stem>-<index>.opus`) is part of: all its segments joined, as
// `<stem>.opus` would be, into an anonymous file in memory, so a recording whose join failed (a
// full disk) still plays whole. The descriptor reads it from the start.
util::Result<util::UniqueFd> join_in_memory(const std::filesystem::path& segment);

}  // namespace murlowen::capture::encoding
