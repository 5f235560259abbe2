#include <cstdlib>

#include "app_handle.hpp"
#include "capture/capture_body.hpp"
#include "capture/capture_deps.hpp"
#include "capture/permission.hpp"
#include "config.hpp"
#include "platform/pulse_capture.hpp"

namespace murlowen::capture {

// Stand-ins until the credential store and live transcription are linked in: keys come from the
// environment only and no transcription starts.
CaptureDeps default_capture_deps() {
  CaptureDeps deps;
  deps.permissions = [] {
    const auto status = permission::read_status();
    return RecordingPermissions{permission::label(status.microphone),
                                status.microphone == permission::PermissionState::Granted,
                                status.screen_recording == permission::PermissionState::Granted};
  };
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
  deps.capture_body = [](AppHandle& app, CaptureBodyArgs args) -> util::Result<CaptureStats> {
    const auto service = platform::make_pulse_capture_service();
    system_audio::CaptureSources sources{
        *service, [](auto consumer, auto transcription, auto level, auto stop) {
          return mic_avengine::start(std::move(consumer), std::move(transcription),
                                     std::move(level), std::move(stop));
        }};
    return system_audio::capture_dual_to_opus(sources, std::move(args.stop), args.sys_base,
                                              args.mic_base, args.rss_log, std::move(args.sys_stt),
                                              std::move(args.mic_stt), app);
  };
  return deps;
}

}  // namespace murlowen::capture
