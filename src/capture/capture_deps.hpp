#pragma once
// What a meeting capture needs from its neighbours: the recording permissions, the credentials,
// live transcription and the capture body itself. The commands take them as one value, so the
// application binds the real ones and tests can put a synthetic source in place of the audio
// server.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_stats.hpp"
#include "stt/language.hpp"
#include "util/channel.hpp"
#include "util/result.hpp"

namespace murlowen {
class AppHandle;
}

namespace murlowen::capture {

using AudioSender = util::Sender<std::vector<float>>;

// The microphone's permission, in the words of the permission error ("granted", "not
// determined", "denied", "restricted", "unknown"), and whether system audio may be recorded.
struct RecordingPermissions {
  std::string microphone = "unknown";
  bool microphone_granted = false;
  bool screen_recording_granted = false;
};

enum class SttSource { Sys, Mic };

// Where one transcription session connects and in which language.
struct SttRouteSpec {
  std::string url;
  std::optional<std::string> authorization;
  stt::SttLanguage language = stt::SttLanguage::Auto;
};

// A running transcription session; `join` sets its stop flag and waits for its thread.
class SttSessionHandle {
 public:
  virtual ~SttSessionHandle() = default;
  virtual void join() = 0;
};

struct StartedStt {
  AudioSender audio;
  std::unique_ptr<SttSessionHandle> session;
};

// The body of one capture: records until `stop` is set, then returns the statistics.
struct CaptureBodyArgs {
  std::shared_ptr<std::atomic<bool>> stop;
  std::filesystem::path sys_base;
  std::filesystem::path mic_base;
  std::filesystem::path rss_log;
  std::optional<AudioSender> sys_stt;
  std::optional<AudioSender> mic_stt;
};

struct CaptureDeps {
  std::function<RecordingPermissions()> permissions;
  std::function<std::optional<std::string>(std::string_view name)> resolve_key;
  // The relay token, registering once with the maker's site when there is none (blocking; a
  // keyring prompt is the user's to answer). The error tells a keyring in the way
  // (registration/keyring_errors.hpp) from the site or the network.
  std::function<util::Result<std::string>(AppHandle&)> relay_token;
  std::function<std::string(AppHandle&)> relay_ws_url;
  std::function<StartedStt(AppHandle&, const std::string& key, const SttRouteSpec& route,
                           SttSource source)>
      start_stt;
  std::function<util::Result<CaptureStats>(AppHandle&, CaptureBodyArgs)> capture_body;
};

// The application's own neighbours.
CaptureDeps default_capture_deps();

}  // namespace murlowen::capture
