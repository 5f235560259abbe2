#include "platform/single_instance.hpp"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace murlowen::platform {

SingleInstance::SingleInstance(const std::string& app_id) {
  // The environment travels with the request so the running copy sees the launcher's startup
  // notification id and can take the focus with its time.
  GApplication* app = g_application_new(
      app_id.c_str(), static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                     G_APPLICATION_SEND_ENVIRONMENT));
  app_ = app;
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
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    // A bus that refuses the name is no reason to refuse the start.
    std::fprintf(stderr, "[shell] cannot claim the application name: %s\n", error->message);
    g_error_free(error);
    return;
  }
  primary_ = !g_application_get_is_remote(app);
}

SingleInstance::~SingleInstance() {
  if (app_ != nullptr) g_object_unref(app_);
}

int SingleInstance::hand_over(const std::string& program) {
  // Only the program's name goes along: the running copy has nothing to do with arguments.
  std::string name = program;
  char* args[] = {name.data(), nullptr};
  // On a remote copy this sends the command line and waits for the running copy's answer.
  return g_application_run(static_cast<GApplication*>(app_), 1, args);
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
