// Recording permissions read from the audio server, and the settings pages, through the command
// table of the headless driver where it matters.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "capture/permission.hpp"
#include "platform/desktop_settings.hpp"
#include "support/audio_server.hpp"
#include "support/child_process.hpp"
#include "support/driver_run.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"
#include "util/json.hpp"

namespace murlowen::capture::permission {
namespace {

using namespace std::chrono_literals;
using platform::desktop_settings::Pane;

// The microphone state follows the first two flags: answered gives Granted, refused gives Denied,
// neither gives Unknown. Screen recording is Granted in the rows with a monitor and NotDetermined
// in the others, even after a refusal.
TEST(PermissionMapping, Table) {
  struct Case {
    AudioServerView server;
    PermissionState microphone;
    PermissionState screen_recording;
  };
  const std::vector<Case> cases = {
      // answered refused input monitor
      {{true, false, true, true}, PermissionState::Granted, PermissionState::Granted},
      // No microphone is not a refusal.
      {{true, false, false, true}, PermissionState::Granted, PermissionState::Granted},
      {{true, false, true, false}, PermissionState::Granted, PermissionState::NotDetermined},
      {{false, false, false, false}, PermissionState::Unknown, PermissionState::NotDetermined},
      {{false, true, false, false}, PermissionState::Denied, PermissionState::NotDetermined},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(microphone_state(c.server), c.microphone);
    EXPECT_EQ(screen_recording_state(c.server), c.screen_recording);
  }
}

// The two spellings differ for NotDetermined alone: an underscore in JSON, a space in the label.
// The last check compares text, so it also fixes the key order.
TEST(PermissionMapping, NamesAndLabels) {
  const std::vector<std::tuple<PermissionState, std::string, std::string>> cases = {
      {PermissionState::Granted, "granted", "granted"},
      {PermissionState::NotDetermined, "not_determined", "not determined"},
      {PermissionState::Denied, "denied", "denied"},
      {PermissionState::Restricted, "restricted", "restricted"},
      {PermissionState::Unknown, "unknown", "unknown"},
  };
  for (const auto& [state, json, words] : cases) {
    EXPECT_EQ(json_name(state), json);
    EXPECT_EQ(label(state), words);
  }
  EXPECT_EQ(util::dump_compact(to_json({PermissionState::Denied, PermissionState::Granted})),
            R"({"microphone":"denied","screen_recording":"granted"})");
}

// Runs requests through the headless driver and returns its answer lines.
std::vector<util::Json> drive(const std::vector<std::string>& commands,
                              std::map<std::string, std::optional<std::string>> env) {
  testing::TempDir home;
  testing::ChildOptions options;
  // Set after the caller's entries, so it replaces any HOME they hold. The folder lives until the
  // driver has finished, and nothing is shared between runs.
  env["HOME"] = home.path().string();
  options.env = std::move(env);
  std::vector<util::Json> requests;
  for (const auto& cmd : commands) {
    // Request ids count from 1, since the size is taken before the request is added.
    requests.push_back(testing::driver_request(static_cast<int>(requests.size()) + 1, cmd));
  }
  return testing::run_driver(options, requests);
}

const util::Json kBothGranted = {{"microphone", "granted"}, {"screen_recording", "granted"}};

// The two request commands answer with the same full status object as the plain query, so one
// expected value serves for all three lines.
TEST(PermissionCommands, RealServerGrantsBoth) {
  testing::PrivateAudioServer server;
  const auto lines = drive({"recording_permission_status", "request_microphone_permission",
                            "request_screen_recording_permission"},
                           {});
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(line["ok"], kBothGranted) << line;
  // Keys in their declared order.
  EXPECT_EQ(lines[0]["ok"].begin().key(), "microphone");
}

TEST(PermissionCommands, NoServerIsUnknownAndNotDetermined) {
  testing::TempDir dir;
  // The socket path lies in a fresh folder where nothing is created, so the driver cannot reach a
  // server, not even one already running on the machine. This is the mapping table's row with all
  // four flags false.
  const auto lines = drive({"recording_permission_status", "request_microphone_permission"},
                           {{"PULSE_SERVER", "unix:" + (dir.path() / "none").string()}});
  ASSERT_EQ(lines.size(), 2u);
  const util::Json expected = {{"microphone", "unknown"}, {"screen_recording", "not_determined"}};
  for (const auto& line : lines) EXPECT_EQ(line["ok"], expected) << line;
}

TEST(PermissionCommands, OutputMonitorAsDefaultInputIsNoMicrophoneButNoRefusal) {
  testing::PrivateAudioServer server;
  std::string out, err;
  testing::ChildOptions pactl;
  // Makes the monitor of the output the default source, so the server answers and has a monitor
  // but offers no real microphone: the mapping table's {true, false, false, true} row.
  pactl.args = {"set-default-source", "sys_out.monitor"};
  ASSERT_EQ(testing::run_program("/usr/bin/pactl", pactl, "", &out, &err), 0) << err;
  EXPECT_EQ(read_status().microphone, PermissionState::Granted);
  EXPECT_EQ(read_status().screen_recording, PermissionState::Granted);
  // The sidecar still refuses to record the output as a microphone: nothing to record, the
  // not-granted exit.
  testing::ChildOptions mic;
  mic.pipe_stdin = false;
  const int status = testing::run_program(testing::bin_dir() / "murlowen-mic", mic, "", &out, &err);
  // The status is in the form `wait` gives, so the exit code means something only after WIFEXITED
  // has confirmed a normal exit. Output must be empty because the sidecar's standard output
  // carries raw samples.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << err;
  EXPECT_EQ(out, "");
}

// The desktop's own settings program comes first and the others follow as fallbacks.
// "ubuntu:GNOME" is a colon-separated list, so GNOME has to be recognized as one part of it.
TEST(SettingsPages, CommandsPerDesktop) {
  using Commands = std::vector<std::vector<std::string>>;
  EXPECT_EQ(platform::desktop_settings::commands_for(Pane::Microphone, "ubuntu:GNOME"),
            (Commands{{"gnome-control-center", "sound"},
                      {"pavucontrol", "--tab=4"},
                      {"systemsettings", "kcm_pulseaudio"}}));
  // The page changes as well as the order: pavucontrol gets tab 3 for system audio and tab 4 for
  // the microphone.
  EXPECT_EQ(platform::desktop_settings::commands_for(Pane::SystemAudio, "KDE"),
            (Commands{{"systemsettings", "kcm_pulseaudio"},
                      {"pavucontrol", "--tab=3"},
                      {"gnome-control-center", "sound"}}));
  // The accessibility list has no pavucontrol entry, so it is one program shorter than the sound
  // lists.
  EXPECT_EQ(
      platform::desktop_settings::commands_for(Pane::Accessibility, "XFCE"),
      (Commands{{"gnome-control-center", "universal-access"}, {"systemsettings", "kcm_access"}}));
}

// A folder for PATH holding a stand-in settings program that writes its arguments to a file.
struct FakeLauncher {
  testing::TempDir dir;
  // Depends on `dir` being initialized first, so the two must keep this order.
  std::filesystem::path record = dir.path() / "args.txt";
  explicit FakeLauncher(const std::string& name) {
    const auto program = dir.path() / name;
    // The script writes a temporary file and renames it, so the record appears complete or not at
    // all. `mv` is given by its full path because PATH may hold nothing but this folder.
    testing::write_file(program, "#!/bin/sh\necho \"$@\" > '" + record.string() +
                                     ".tmp'\n/bin/mv '" + record.string() + ".tmp' '" +
                                     record.string() + "'\n");
    ::chmod(program.c_str(), 0755);
  }
  // Polls because the settings program may still be starting when the open call has returned.
  // Finding the file is enough, thanks to the rename in the script.
  std::string wait_for_args() const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(record)) return testing::read_file(record);
      std::this_thread::sleep_for(20ms);
    }
    // Matches none of the expected arguments, so a timeout fails the comparison with a readable
    // text.
    return "(not started)";
  }
};

TEST(SettingsPages, OpensTheDesktopsSoundSettings) {
  FakeLauncher launcher("gnome-control-center");
  const auto opened =
      platform::desktop_settings::open(Pane::Microphone, "GNOME", launcher.dir.path().string());
  ASSERT_TRUE(opened.ok()) << opened.error().chain();
  EXPECT_EQ(launcher.wait_for_args(), "sound\n");
}

// With an empty desktop name and just pavucontrol in the folder, the other programs must be passed
// over. "--tab=3" shows that the system audio page was still the one chosen.
TEST(SettingsPages, FallsBackToPavucontrolOnOtherDesktops) {
  FakeLauncher launcher("pavucontrol");
  const auto opened =
      platform::desktop_settings::open(Pane::SystemAudio, "", launcher.dir.path().string());
  ASSERT_TRUE(opened.ok()) << opened.error().chain();
  EXPECT_EQ(launcher.wait_for_args(), "--tab=3\n");
}

TEST(PermissionCommands, SettingsCommandsThroughTheDriver) {
  FakeLauncher launcher("gnome-control-center");
  // Pane, desktop and search path all reach the driver from outside here: the pane through the
  // command name, the other two through its environment.
  const auto lines = drive({"open_accessibility_settings"}, {{"PATH", launcher.dir.path().string()},
                                                             {"XDG_CURRENT_DESKTOP", "GNOME"}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0]["ok"].is_null()) << lines[0];
  EXPECT_EQ(launcher.wait_for_args(), "universal-access\n");

  // An empty folder as PATH makes all three programs fail to be found. Both sound pages then give
  // the same message, which names the programs in GNOME's order.
  testing::TempDir empty;
  const auto failed = drive({"open_microphone_settings", "open_screen_recording_settings"},
                            {{"PATH", empty.path().string()}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
  ASSERT_EQ(failed.size(), 2u);
  for (const auto& line : failed) {
    EXPECT_EQ(line["err"],
              "open Settings: no settings application found (tried gnome-control-center, "
              "pavucontrol, systemsettings)");
  }
}

}  // namespace
}  // namespace murlowen::capture::permission
