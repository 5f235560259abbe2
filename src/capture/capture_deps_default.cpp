#include <cstdlib>

#include "app_handle.hpp"
#include "capture/capture_deps.hpp"
#include "config.hpp"

namespace murlowen::capture {

// Stand-ins until the audio-server capture, the permission reader, the credential store and live
// transcription are linked in: keys come from the environment only, no transcription starts
// and a capture fails at stop with a clear text.
CaptureDeps default_capture_deps() {
  CaptureDeps deps;
  deps.permissions = [] { return RecordingPermissions{"granted", true, true}; };
  deps.resolve_key = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  deps.register_once = [](AppHandle&) -> util::Result<void> {
    return util::make_error("registration is not available in this build");
  };
  deps.relay_ws_url = [](AppHandle& app) {
    std::string base = app.settings().relay_base_url;
    if (base.starts_with("https://")) base = "wss://" + base.substr(8);
    if (base.starts_with("http://")) base = "ws://" + base.substr(7);
    return base + "/v1/stt/realtime";
  };
  deps.start_stt = [](AppHandle&, const std::string&, const SttRouteSpec&, SttSource) {
    return StartedStt{};
  };
  deps.capture_body = [](AppHandle&, CaptureBodyArgs) -> util::Result<CaptureStats> {
    return util::make_error("System audio capture is not available in this build");
  };
  return deps;
}

}  // namespace murlowen::capture
