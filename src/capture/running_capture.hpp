#pragma once
// A running capture as a page that comes to it late sees it: a page loaded again while the
// capture records (its web process died) picks the recording up where it was, with the real
// start and every final piece of transcript sent before it came.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "capture/kept_finals.hpp"
#include "stt/language.hpp"
#include "util/json.hpp"

namespace murlowen {
struct AppState;
}

namespace murlowen::capture {

// What a capture was started with; fixed for its whole run.
struct CaptureInfo {
  std::uint64_t started_at = 0;  // epoch milliseconds, the session folder's name
  std::filesystem::path folder;
  bool byok = false;
  stt::SttLanguage mic_language = stt::SttLanguage::Auto;
  stt::SttLanguage sys_language = stt::SttLanguage::Auto;
};

struct RunningCapture {
  CaptureInfo info;
  std::vector<KeptFinal> finals;  // in the order the page was sent them
  util::OrderedJson to_json() const;
};

// The answer of `capture_status`: {"recording": false}, or the running capture.
util::OrderedJson capture_status(AppState& state);

}  // namespace murlowen::capture
