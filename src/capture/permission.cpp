#include "capture/permission.hpp"

#include <fmt/format.h>
#include <cstdio>

#include "platform/desktop_settings.hpp"
#include "platform/pulse_probe.hpp"

namespace murlowen::capture::permission {

const char* json_name(PermissionState state) {
  switch (state) {
    case PermissionState::Granted:
      return "granted";
    case PermissionState::NotDetermined:
      return "not_determined";
    case PermissionState::Denied:
      return "denied";
    case PermissionState::Restricted:
      return "restricted";
    case PermissionState::Unknown:
      break;
  }
  return "unknown";
}

const char* label(PermissionState state) {
  switch (state) {
    case PermissionState::Granted:
      return "granted";
    case PermissionState::NotDetermined:
      return "not determined";
    case PermissionState::Denied:
      return "denied";
    case PermissionState::Restricted:
      return "restricted";
    case PermissionState::Unknown:
      break;
  }
  return "unknown";
}

util::OrderedJson to_json(const RecordingPermissionStatus& status) {
  util::OrderedJson json = util::OrderedJson::object();
  json["microphone"] = json_name(status.microphone);
  json["screen_recording"] = json_name(status.screen_recording);
  return json;
}

PermissionState microphone_state(const AudioServerView& server) {
  if (server.refused) return PermissionState::Denied;
  return server.answered ? PermissionState::Granted : PermissionState::Unknown;
}

PermissionState screen_recording_state(const AudioServerView& server) {
  return server.answered && !server.refused && server.has_output_monitor
             ? PermissionState::Granted
             : PermissionState::NotDetermined;
}

AudioServerView ask_audio_server() {
  const auto facts = platform::pulse::probe_server(std::chrono::seconds(2));
  AudioServerView view;
  view.refused = facts.access_denied;
  view.answered = !facts.failure.has_value();
  view.has_input = facts.default_source && !facts.default_source->is_monitor;
  view.has_output_monitor = facts.default_sink && !facts.default_sink->monitor_source.empty();
  return view;
}

RecordingPermissionStatus read_status() {
  const auto server = ask_audio_server();
  return {microphone_state(server), screen_recording_state(server)};
}

void request_microphone_access() {
  std::fputs(
      "[mic permission] no access prompt on this system — the audio server decides; read it "
      "now\n",
      stdout);
  const bool granted = microphone_state(ask_audio_server()) == PermissionState::Granted;
  std::fputs(fmt::format("[mic permission] audio server verdict: granted={}\n", granted).c_str(),
             stdout);
  std::fflush(stdout);
}

util::Result<void> open_privacy_settings(const std::string& anchor) {
  using platform::desktop_settings::Pane;
  Pane pane = Pane::Accessibility;
  if (anchor == "Privacy_Microphone") {
    pane = Pane::Microphone;
  } else if (anchor == "Privacy_ScreenCapture") {
    pane = Pane::SystemAudio;
  } else if (anchor != "Privacy_Accessibility") {
    return util::make_error("unknown settings page " + anchor)
        .context("open System Settings: unknown settings page " + anchor);
  }
  auto opened = platform::desktop_settings::open(pane);
  if (!opened) {
    return util::make_error(opened.error().message())
        .context(fmt::format("open System Settings: {}", opened.error().message()));
  }
  return {};
}

}  // namespace murlowen::capture::permission
