/*
 * Opens addresses, files and folders through the desktop and turns GLib failures into util::Error
 * messages. Addresses go to GIO's default handler, files to the file manager over the session bus,
 * and folders to the shared opener. The bus calls are synchronous, so show_item() holds its caller
 * until the reply, an error or the timeout.
 */
#include "shell/platform/gio_launcher.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <string>
#include <string_view>

#include "platform/glib_handles.hpp"
#include "platform/open_folder.hpp"
#include "util/private_files.hpp"

namespace murlowen::platform {
namespace {

namespace glib = platform::glib;

// Bounds the wait for the ShowItems reply.
constexpr int kShowItemsTimeoutMs = 5000;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Takes ownership of raw and frees it on return; a null gives "unknown error".
util::Error gio_error(GError* raw) {
  ErrorPtr error(raw);
  return util::Error(error ? error->message : "unknown error");
}

// What the user is missing for a scheme, in the desktop settings' words.
const char* handler_kind(std::string_view scheme) {
  if (scheme == "http" || scheme == "https") return "web browser";
  if (scheme == "mailto") return "mail program";
  return "application";
}

class GioLauncher final : public shell::plugins::DesktopLauncher {
 public:
  util::Result<void> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    // A browser or viewer started here creates files as the user expects, not privately.
    const util::UserUmask user_mask;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    ErrorPtr failed(error);
    // Without a handler for the scheme GIO says only "Operation not supported".
    const glib::String scheme(g_uri_parse_scheme(uri.c_str()));
    // Looked up only after the launch has failed, to choose the message.
    const glib::Object<GAppInfo> handler(
        scheme ? g_app_info_get_default_for_uri_scheme(scheme.get()) : nullptr);
    // For a "mailto:" address this reads "no default mail program is set to open mailto
    // addresses". An address without a scheme, or one whose handler exists but failed, falls
    // through to GIO's own message.
    if (scheme && !handler) {
      return util::Error(fmt::format("no default {} is set to open {} addresses",
                                     handler_kind(scheme.get()), scheme.get()));
    }
    return util::Error(failed ? failed->message : "unknown error");
  }

  util::Result<void> show_item(const std::string& file_uri) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return gio_error(error);
    // The "^as" in the call's format reads C strings up to a null pointer, so the array must end
    // with one.
    const char* uris[] = {file_uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
    // Released before the reply is checked, so that both outcomes drop the reference.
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
