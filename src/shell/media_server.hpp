#pragma once
// Serves the recordings to the web view's media engine over loopback HTTP. The engine does not
// load the program's own schemes, and it reads an Ogg file's length and seeks reliably only from
// an address it can buffer on disk and read at any offset, which a blob is not. The asset
// scheme's rules apply unchanged (only files under $APPDATA/audio, opened without following a
// link, with byte ranges), and every address carries a secret drawn for this run, so only our own
// pages can name a file. A segment's address with "?joined=1" serves its whole recording, all
// segments joined, for a recording whose join failed. The disk is read on threads of the server's
// own; the main thread only checks the address and sends what was read.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/loopback_http.hpp"
#include "shell/recording_join.hpp"
#include "util/growing_pool.hpp"
#include "util/result.hpp"

namespace murlowen::shell {

class MediaServer {
 public:
  // Listens on an ephemeral port of 127.0.0.1, answering on the thread's main context.
  // `data_dir` gives the application data folder at each request ("" when it is unknown);
  // `join` makes "?joined=1" answers (none: they are refused).
  static util::Result<std::unique_ptr<MediaServer>> start(
      std::function<std::filesystem::path()> data_dir, JoinRecording join = {},
      http::Limits limits = {});
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:<port>/<secret>/": a file's address is this and its percent-encoded path.
  const std::string& base() const { return base_; }

 private:
  struct Recordings;
  MediaServer(std::function<std::filesystem::path()> data_dir, JoinRecording join,
              std::string secret);
  std::optional<http::Response> answer(const http::Request& request, http::Reply reply);

  std::function<std::filesystem::path()> data_dir_;
  std::string secret_;
  std::string base_;
  std::unique_ptr<Recordings> recordings_;  // what the reads under way use
  std::unique_ptr<http::LoopbackServer> server_;
  // Last, so it ends first: no read is left running once the rest goes.
  util::GrowingPool readers_;
};

}  // namespace murlowen::shell
