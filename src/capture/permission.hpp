#pragma once
// The two recording permissions and the settings pages behind them.
//
// Linux has no per-application microphone or screen-recording permission, so both states are
// read from what the audio server allows us:
//   microphone        granted         the server lets us in; a computer without a microphone
//                                     (its default input is the monitor of an output) is not
//                                     refused: its meetings record system audio alone
//                     denied          the server refuses us
//                     unknown         no server answered
//   screen_recording  granted         the server lets us in and its default output has a
//                     (system audio)  monitor to record
//                     not_determined  anything else
// "not determined" for the microphone and "restricted" do not occur on Linux.
#include <chrono>
#include <optional>
#include <string>

#include "util/json.hpp"
#include "util/result.hpp"

namespace murlowen::capture::permission {

enum class PermissionState { Granted, NotDetermined, Denied, Restricted, Unknown };

// "granted", "not_determined", "denied", "restricted", "unknown".
const char* json_name(PermissionState state);
// The same as words: "granted", "not determined", "denied", "restricted", "unknown".
const char* label(PermissionState state);

struct RecordingPermissionStatus {
  PermissionState microphone = PermissionState::Unknown;
  PermissionState screen_recording = PermissionState::NotDetermined;
};

// {"microphone": …, "screen_recording": …} in that order.
util::OrderedJson to_json(const RecordingPermissionStatus& status);

// What the audio server told us, reduced to what the mapping needs.
struct AudioServerView {
  bool answered = false;            // the server was reached and answered
  bool refused = false;             // the server turned us away
  bool has_input = false;           // a default input that is not a monitor
  bool has_output_monitor = false;  // the default output has a monitor
};

PermissionState microphone_state(const AudioServerView& server);
PermissionState screen_recording_state(const AudioServerView& server);

// Asks the audio server (a couple of seconds at most).
AudioServerView ask_audio_server();

// Reads both states from one look at the audio server.
RecordingPermissionStatus read_status();

// There is no prompt to raise: says so in the log and gives the verdict the server gives.
void request_microphone_access();

// Opens the settings page for a privacy anchor ("Privacy_Microphone", "Privacy_ScreenCapture",
// "Privacy_Accessibility") in the desktop's settings. Fails with "open Settings: {}".
util::Result<void> open_privacy_settings(const std::string& anchor);

}  // namespace murlowen::capture::permission
