#include "shell/platform/single_instance.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/glib_handles.hpp"
#include "util/log.hpp"

namespace murlowen::platform {

SingleInstance::SingleInstance(const std::string& app_id) {
  // The environment travels with the request so the running copy sees the launcher's startup
  // notification id and can take the focus with its time.
  GApplication* app = g_application_new(
      app_id.c_str(), static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                     G_APPLICATION_SEND_ENVIRONMENT));
  app_.reset(app);
  g_signal_connect(app, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer data) {
                     auto* self = static_cast<SingleInstance*>(data);
                     const char* id = g_application_command_line_getenv(line, "DESKTOP_STARTUP_ID");
                     if (self->on_reopen_) self->on_reopen_(startup_time(id));
                     return 0;
                   }),
                   this);
  // A launcher that activates over the bus instead of starting the program.
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* self = static_cast<SingleInstance*>(data);
                     if (self->on_reopen_) self->on_reopen_(0);
                   }),
                   this);
  glib::OwnedError error;
  if (!g_application_register(app, nullptr, error.out())) {
    // A bus that refuses the name is no reason to refuse the start.
    util::log_err(std::string("[shell] cannot claim the application name: ") + error.message());
    return;
  }
  primary_ = !g_application_get_is_remote(app);
}

SingleInstance::~SingleInstance() = default;

int SingleInstance::hand_over(const std::string& program) {
  // Only the program's name goes along: the running copy has nothing to do with arguments.
  std::string name = program;
  char* args[] = {name.data(), nullptr};
  // On a remote copy this sends the command line and waits for the running copy's answer.
  return g_application_run(app_.get(), 1, args);
}

std::uint32_t SingleInstance::startup_time(const char* startup_id) {
  if (startup_id == nullptr) return 0;
  const char* mark = std::strstr(startup_id, "_TIME");
  if (mark == nullptr) return 0;
  const char* digits = mark + 5;
  if (*digits < '0' || *digits > '9') return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(digits, &end, 10);
  if (value > 0xffffffffULL) return 0;
  return static_cast<std::uint32_t>(value);
}

}  // namespace murlowen::platform
