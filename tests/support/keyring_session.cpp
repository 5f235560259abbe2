#include "support/keyring_session.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/wait_until.hpp"

namespace murlowen::testing {
namespace {

std::string bus_config(const std::filesystem::path& own_services) {
  std::string config =
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>session</type>\n"
      "  <listen>unix:tmpdir=/tmp</listen>\n";
  // Listed first, its services win over the system's of the same name.
  if (!own_services.empty()) config += "  <servicedir>" + own_services.string() + "</servicedir>\n";
  config +=
      "  <standard_session_servicedirs/>\n"
      "  <policy context=\"default\">\n"
      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
      "    <allow eavesdrop=\"true\"/>\n"
      "    <allow own=\"*\"/>\n"
      "  </policy>\n"
      "</busconfig>\n";
  return config;
}

// A bus whose activated services see the test's home, data and runtime folders and display (a
// runtime folder of its own keeps them from finding the test session's keyring daemon).
std::unique_ptr<ChildProcess> start_bus(const std::filesystem::path& home,
                                        const std::string& display,
                                        const std::filesystem::path& own_services,
                                        std::string* address) {
  const auto config = home / "bus.conf";
  write_file(config, bus_config(own_services));
  const auto runtime = home / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  ChildOptions options;
  options.args = {"--config-file=" + config.string(), "--nofork", "--print-address=1"};
  options.env = {{"HOME", home.string()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_RUNTIME_DIR", runtime.string()},
                 {"DISPLAY", display},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                 {"GNOME_KEYRING_CONTROL", std::nullopt}};
  options.pipe_stdin = false;
  auto bus = std::make_unique<ChildProcess>("/usr/bin/dbus-daemon", options);
  const auto line = bus->read_line(std::chrono::seconds(30));
  if (!line || line->empty()) throw std::runtime_error("dbus-daemon gave no address");
  *address = *line;
  return bus;
}

// Makes home/data/keyrings/login.keyring with kKeyringPassword in a first session that ends
// before the test's own, as a login does and a reboot ends.
void make_login_keyring(const std::filesystem::path& home) {
  std::string address;
  const auto bus = start_bus(home, "", {}, &address);
  ChildOptions options;
  options.args = {"--foreground", "--unlock", "--components=secrets"};
  options.env = {{"HOME", home.string()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_RUNTIME_DIR", (home / "run").string()},
                 {"DBUS_SESSION_BUS_ADDRESS", address},
                 {"DISPLAY", std::nullopt}};
  ChildProcess daemon("/usr/bin/gnome-keyring-daemon", options);
  daemon.write_stdin(kKeyringPassword);
  daemon.close_stdin();
  // The daemon links the file's name first and renames its written temporary file over it last.
  const auto folder = home / "data" / "keyrings";
  const auto written = [&] {
    std::error_code ec;
    if (std::filesystem::file_size(folder / "login.keyring", ec) == 0 || ec) return false;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      if (entry.path().filename().string().find(".temp") != std::string::npos) return false;
    }
    return !ec;
  };
  if (!wait_until(written)) throw std::runtime_error("no login keyring was made");
}

std::string xdotool(const std::string& display, const std::vector<std::string>& args) {
  ChildOptions options;
  options.args = args;
  options.env = {{"DISPLAY", display}};
  std::string out;
  std::string err;
  run_program("/usr/bin/xdotool", options, "", &out, &err);
  return out;
}

}  // namespace

KeyringSession::KeyringSession(KeyringKind kind, const TempDir& home, const std::string& display) {
  std::filesystem::path own_services;
  if (kind == KeyringKind::Locked) make_login_keyring(home.path());
  if (kind == KeyringKind::Silent) {
    own_services = home.path() / "services";
    std::filesystem::create_directories(own_services);
    // A hung daemon: it never claims its name. It says who it is, so the test can end it rather
    // than leave it, and whatever output it inherited, behind for minutes.
    silent_pid_ = home.path() / "silent-service.pid";
    write_file(own_services / "org.freedesktop.secrets.service",
               "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sh -c 'echo $$ >> " +
                   silent_pid_.string() + "; exec /bin/sleep 300'\n");
  }
  bus_ = start_bus(home.path(), display, own_services, &address_);
}

KeyringSession::~KeyringSession() {
  if (silent_pid_.empty()) return;
  // Each activation the bus tried started one.
  std::ifstream file(silent_pid_);
  for (pid_t pid = 0; file >> pid;) {
    if (pid > 1) ::kill(pid, SIGKILL);
  }
}

bool keyring_prompt_shown(const std::string& display) {
  return !xdotool(display, {"search", "--onlyvisible", "--class", "gcr-prompter"}).empty();
}

bool wait_for_keyring_prompt(const std::string& display, std::chrono::milliseconds timeout) {
  return wait_until([&] { return keyring_prompt_shown(display); }, timeout);
}

void answer_keyring_prompt(const std::string& display, PromptAnswer answer,
                           std::chrono::milliseconds after) {
  std::this_thread::sleep_for(after);
  const std::string window =
      xdotool(display, {"search", "--onlyvisible", "--class", "gcr-prompter"});
  const std::string id = window.substr(0, window.find('\n'));
  if (!id.empty()) xdotool(display, {"windowactivate", "--sync", id});
  switch (answer) {
    case PromptAnswer::Unlock:
      xdotool(display, {"type", "--delay", "30", kKeyringPassword});
      break;
    case PromptAnswer::Create:
      xdotool(display, {"type", "--delay", "30", kKeyringPassword});
      xdotool(display, {"key", "Tab"});
      xdotool(display, {"type", "--delay", "30", kKeyringPassword});
      break;
    case PromptAnswer::Cancel:
      xdotool(display, {"key", "Escape"});
      return;
  }
  xdotool(display, {"key", "Return"});
}

}  // namespace murlowen::testing
