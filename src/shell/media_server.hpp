#pragma once
// Serves the recordings to the web view's media engine over loopback HTTP. The engine does not
// load the program's own schemes, and it reads an Ogg file's length and seeks reliably only from
// an address it can buffer on disk and read at any offset, which a blob is not. The asset
// scheme's rules apply unchanged (only files under $APPDATA/audio, after resolving `..` and links,
// with byte ranges), and every address carries a secret drawn for this run, so only our own pages
// can name a file. A segment's address with "?joined=1" serves its whole recording, all segments
// joined, for a recording whose join failed.
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/glib_handles.hpp"
#include "shell/loopback_http.hpp"
#include "util/result.hpp"

namespace murlowen::shell {

class MediaServer {
 public:
  // Listens on an ephemeral port of 127.0.0.1, answering on the thread's main context.
  // `data_dir` gives the application data folder at each request ("" when it is unknown).
  static util::Result<std::unique_ptr<MediaServer>> start(
      std::function<std::filesystem::path()> data_dir, http::Limits limits = {});
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:<port>/<secret>/": a file's address is this and its percent-encoded path.
  const std::string& base() const { return base_; }

 private:
  MediaServer(std::function<std::filesystem::path()> data_dir, std::string secret);
  http::Response answer(const http::Request& request) const;
  // The recording of `segment`, its segments joined in memory once and then served from there:
  // the player reads it in many ranges, and each would otherwise join the whole recording again.
  util::Result<platform::glib::Bytes> joined_recording(const std::filesystem::path& segment) const;

  struct JoinedRecording {
    std::filesystem::path segment;
    std::string files;  // what the folder held when it was joined
    platform::glib::Bytes bytes;
  };
  // A meeting's two players: the last two recordings joined (answered on the main thread only).
  static constexpr std::size_t kJoinedKept = 2;
  mutable std::deque<JoinedRecording> joined_;

  std::function<std::filesystem::path()> data_dir_;
  std::string secret_;
  std::string base_;
  std::unique_ptr<http::LoopbackServer> server_;
};

}  // namespace murlowen::shell
