#include "shell/platform/gio_launcher.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/open_folder.hpp"
#include "util/private_files.hpp"

namespace murlowen::platform {
namespace {

constexpr int kShowItemsTimeoutMs = 5000;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

util::Error gio_error(GError* raw) {
  ErrorPtr error(raw);
  return util::Error(error ? error->message : "unknown error");
}

class GioLauncher final : public shell::plugins::DesktopLauncher {
 public:
  util::Result<void> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    // A browser or viewer started here creates files as the user expects, not privately.
    const util::UserUmask user_mask;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return gio_error(error);
    return {};
  }

  util::Result<void> show_item(const std::string& file_uri) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return gio_error(error);
    const char* uris[] = {file_uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) return gio_error(error);
    g_variant_unref(reply);
    return {};
  }

  util::Result<void> open_folder(const std::string& absolute_path) override {
    return platform::open_folder(absolute_path);
  }
};

}  // namespace

std::unique_ptr<shell::plugins::DesktopLauncher> make_gio_launcher() {
  return std::make_unique<GioLauncher>();
}

}  // namespace murlowen::platform
