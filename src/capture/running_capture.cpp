/*
 * Answers whether a capture is running and, if so, describes it as JSON with its settings and the
 * finals kept so far. The status call takes the session's info and a shared handle to its keeper
 * under the lock, then builds a snapshot from them and serializes that.
 */
#include "capture/running_capture.hpp"

#include <memory>
#include <optional>

#include "app_state.hpp"
#include "capture/capture_session.hpp"
#include "capture/finals_keeper.hpp"
#include "util/text.hpp"

namespace murlowen::capture {

namespace {

// The words the page's preferences use for a language.
const char* language_name(stt::SttLanguage language) {
  switch (language) {
    case stt::SttLanguage::Korean:
      return "ko";
    case stt::SttLanguage::English:
      return "en";
    case stt::SttLanguage::Auto:
      break;
  }
  return "auto";
}

}  // namespace

util::OrderedJson RunningCapture::to_json() const {
  util::OrderedJson out = util::OrderedJson::object();
  out["recording"] = true;
  out["started_at"] = info.started_at;
  out["audio_dir"] = util::to_valid_utf8(info.folder.native());
  out["provider_mode"] = info.byok ? "byok" : "hosted";
  out["mic_language"] = language_name(info.mic_language);
  out["sys_language"] = language_name(info.sys_language);
  // Set before the loop so that a capture without finals still yields an empty array.
  out["finals"] = util::OrderedJson::array();
  for (const auto& final : finals) out["finals"].push_back(final.to_json());
  return out;
}

util::OrderedJson capture_status(AppState& state) {
  std::optional<CaptureInfo> info;
  std::shared_ptr<const FinalsKeeper> keeper;
  {
    // Only the handles are taken under the slot's lock; the finals are copied outside it.
    auto slot = state.capture_session.lock();
    if (*slot) {
      info = (*slot)->info();
      // The shared pointer keeps the keeper alive after the lock is released, even if the session
      // ends meanwhile.
      keeper = (*slot)->keeper();
    }
  }
  if (!info) return util::OrderedJson{{"recording", false}};
  return RunningCapture{*info, keeper ? keeper->kept() : std::vector<KeptFinal>{}}.to_json();
}

}  // namespace murlowen::capture
