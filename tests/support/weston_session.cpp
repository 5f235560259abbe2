#include "support/weston_session.hpp"

#include <signal.h>
#include <sys/stat.h>

#include "support/x_session.hpp"

namespace murlowen::testing {

WestonSession::WestonSession() {
  std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  // A desktop's boot makes the X socket folder; a bare test machine may not have it yet.
  ::mkdir("/tmp/.X11-unix", 01777);
  ChildOptions o;
  o.args = {"--backend=headless-backend.so", "--xwayland", "--socket=" + socket(), "--idle-time=0",
            "--log=" + log_path().string()};
  o.env["XDG_RUNTIME_DIR"] = runtime_.path().string();
  o.env["DISPLAY"] = std::nullopt;
  o.env["WAYLAND_DISPLAY"] = std::nullopt;
  o.pipe_stdin = false;
  weston_ = std::make_unique<ChildProcess>("/usr/bin/weston", o);
  const std::string listening = "xserver listening on display :";
  wait_for([&] {
    const std::string log = read_file(log_path());
    const std::size_t at = log.find(listening);
    if (at == std::string::npos) return false;
    const std::size_t from = at + listening.size() - 1;
    const std::size_t end = log.find_first_not_of("0123456789", from + 1);
    if (end == std::string::npos || end == from + 1) return false;
    x_display_ = log.substr(from, end - from);
    return true;
  });
}

WestonSession::~WestonSession() {
  // Asked to end, Weston removes its X socket and lock.
  weston_->kill_now(SIGTERM);
  weston_->wait();
}

}  // namespace murlowen::testing
