/*
 * Connects a capture's hooks to the real permissions, keys, relay, transcription and audio server.
 * The lambdas capture nothing: what belongs to the application arrives as an argument with each
 * call, so the returned value does not depend on any object made here. In a capture, start_stt
 * yields the audio senders that capture_body later takes in its arguments, and the session handles
 * are joined separately.
 */
#include "app_handle.hpp"
#include "app_state.hpp"
#include "capture/capture_deps.hpp"
#include "capture/meeting_capture.hpp"
#include "capture/permission.hpp"
#include "config.hpp"
#include "platform/pulse_capture.hpp"
#include "registration/account_context.hpp"
#include "registration/addresses.hpp"
#include "registration/key_resolution.hpp"
#include "registration/registration.hpp"
#include "stt/route.hpp"
#include "stt/session.hpp"
#include "stt/soniox/source.hpp"

namespace murlowen::capture {

namespace {

// A meeting's live transcript may trail its sound by this much more; the session's pump then
// wakes a few times a second instead of for every block.
constexpr std::chrono::milliseconds kMeetingAudioGather{60};

// A live transcription session behind the capture's handle.
class LiveSttSession final : public SttSessionHandle {
 public:
  explicit LiveSttSession(stt::SttSession session) : session_(std::move(session)) {}
  // Gives the session away, so a handle is good for one join. Destroying the handle does not call
  // this.
  void join() override { stt::join_stt(std::move(session_)); }

 private:
  stt::SttSession session_;
};

}  // namespace

// The application's own neighbours.
CaptureDeps default_capture_deps() {
  CaptureDeps deps;
  deps.permissions = [] {
    const auto status = permission::read_status();
    // Only Granted counts as permission; an undetermined state is refused like a denied one, and
    // the label carries the difference.
    return RecordingPermissions{permission::label(status.microphone),
                                status.microphone == permission::PermissionState::Granted,
                                status.screen_recording == permission::PermissionState::Granted};
  };
  deps.resolve_key = [](std::string_view name) { return resolve_key(name); };
  deps.relay_token = [](AppHandle& app) {
    auto token =
        registration::relay_token_or_register(registration::AccountContext::system(app.settings()));
    // The flag is touched only when there is a token, so after a failure it stays set for a later
    // try. The exchange reads and clears it in one step: if two calls succeed together, one sees
    // true and emits the event, the other sees false.
    if (token && app.state().registration_waits_for_keyring.exchange(false)) {
      // The keyring was unlocked at Record: the page shows the token as ready.
      app.emit(registration::kRegistrationEvent, {{"ok", true}, {"keyringUnavailable", false}});
    }
    return token;
  };
  deps.relay_ws_url = [](AppHandle& app) { return relay_ws_url(app.settings()); };
  deps.start_stt = [](AppHandle& app, const std::string& key, const SttRouteSpec& route,
                      SttSource source) {
    stt::SttOptions options;
    options.audio_gather = kMeetingAudioGather;
    auto [audio, session] = stt::start(
        key, stt::SttRoute{route.url, route.authorization, route.language}, app,
        source == SttSource::Sys ? stt::soniox::SttSource::Sys : stt::soniox::SttSource::Mic,
        std::nullopt, options);
    // Structured bindings are not moved implicitly, so both parts are moved by hand into the
    // result.
    return StartedStt{std::move(audio), std::make_unique<LiveSttSession>(std::move(session))};
  };
  deps.capture_body = [](AppHandle& app, CaptureBodyArgs args) -> util::Result<CaptureStats> {
    // The sources refer to this service, so it has to stay alive until the capture below returns,
    // which is when the recording has ended.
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
