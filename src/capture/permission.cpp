/*
 * Derives the microphone and system audio states from a probe of the audio server, and opens the
 * matching desktop settings page. ask_audio_server reduces the probe's facts to an
 * AudioServerView, two mapping functions that do no I/O turn that view into states, and to_json
 * names them for the page. Nothing is cached, so each reading asks the server again.
 */
#include "capture/permission.hpp"

#include <fmt/format.h>

#include <iterator>

#include "platform/desktop_settings.hpp"
#include "platform/pulse_probe.hpp"
#include "util/log.hpp"

namespace murlowen::capture::permission {

namespace {

// Each state's JSON name and its words for the log; the two differ only where JSON needs one word.
struct StateNames {
  PermissionState state;
  const char* json;
  const char* words;
};

constexpr StateNames kStateNames[] = {
    {PermissionState::Granted, "granted", "granted"},
    {PermissionState::NotDetermined, "not_determined", "not determined"},
    {PermissionState::Denied, "denied", "denied"},
    {PermissionState::Restricted, "restricted", "restricted"},
    {PermissionState::Unknown, "unknown", "unknown"},
};

// Falls back to the table's last row, so the Unknown entry has to stay last.
const StateNames& names_of(PermissionState state) {
  for (const auto& names : kStateNames) {
    if (names.state == state) return names;
  }
  return kStateNames[std::size(kStateNames) - 1];  // a value outside the enum reads as unknown
}

}  // namespace

const char* json_name(PermissionState state) {
  return names_of(state).json;
}

const char* label(PermissionState state) {
  return names_of(state).words;
}

util::OrderedJson to_json(const RecordingPermissionStatus& status) {
  util::OrderedJson json = util::OrderedJson::object();
  json["microphone"] = json_name(status.microphone);
  json["screen_recording"] = json_name(status.screen_recording);
  return json;
}

PermissionState microphone_state(const AudioServerView& server) {
  // Tested before `answered`, so a server that turns us away reads as denied and not as unknown,
  // even when the probe also reports a failure.
  if (server.refused) return PermissionState::Denied;
  return server.answered ? PermissionState::Granted : PermissionState::Unknown;
}

// Has no denied result: a refusal, a silent server and an output without a monitor all give
// NotDetermined.
PermissionState screen_recording_state(const AudioServerView& server) {
  return server.answered && !server.refused && server.has_output_monitor
             ? PermissionState::Granted
             : PermissionState::NotDetermined;
}

AudioServerView ask_audio_server() {
  // Blocks the caller while the probe runs, with two seconds given as its limit.
  const auto facts = platform::pulse::probe_server(std::chrono::seconds(2));
  AudioServerView view;
  view.refused = facts.access_denied;
  view.answered = !facts.failure.has_value();
  view.has_input = facts.default_source && !facts.default_source->is_monitor;
  view.has_output_monitor = facts.default_sink && !facts.default_sink->monitor_source.empty();
  return view;
}

RecordingPermissionStatus read_status() {
  // One view serves both states, so they describe the same moment and the server is asked once.
  const auto server = ask_audio_server();
  return {microphone_state(server), screen_recording_state(server)};
}

// The verdict goes to the log only; a caller that needs the state reads it afterwards with
// read_status.
void request_microphone_access() {
  util::log_out(
      "[mic permission] no access prompt on this system — the audio server decides; read it "
      "now");
  const bool granted = microphone_state(ask_audio_server()) == PermissionState::Granted;
  util::log_out(fmt::format("[mic permission] audio server verdict: granted={}", granted));
}

util::Result<void> open_privacy_settings(const std::string& anchor) {
  using platform::desktop_settings::Pane;
  // The starting value already serves "Privacy_Accessibility", so the last branch below only has
  // to reject other anchors: "Privacy_Camera" returns an error before any settings page is opened.
  Pane pane = Pane::Accessibility;
  if (anchor == "Privacy_Microphone") {
    pane = Pane::Microphone;
  } else if (anchor == "Privacy_ScreenCapture") {
    pane = Pane::SystemAudio;
  } else if (anchor != "Privacy_Accessibility") {
    return util::make_error("unknown settings page " + anchor)
        .context("open Settings: unknown settings page " + anchor);
  }
  auto opened = platform::desktop_settings::open(pane);
  if (!opened) {
    return util::make_error(opened.error().message())
        .context(fmt::format("open Settings: {}", opened.error().message()));
  }
  return {};
}

}  // namespace murlowen::capture::permission
