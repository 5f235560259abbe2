/*
 * Asks the session bus with blocking calls of at most 5 s each, and turns a failed call into an
 * empty result. wait_for_tray_menu() joins the steps: it finds the unique names of a process, asks
 * each for the tray's Menu property and reads the layout at that path into labels and ids. click()
 * sends one of those ids back, so it needs a menu read from the program that is still running.
 */
#include "support/tray_bus.hpp"

#include <chrono>
#include <thread>

namespace murlowen::testing {
namespace {

constexpr const char* kItemPath = "/org/ayatana/NotificationItem/murlowen_tray";

}  // namespace

std::vector<std::string> bus_names_of(GDBusConnection* bus, pid_t pid) {
  GVariant* names = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  std::vector<std::string> found;
  if (names == nullptr) return found;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  // "&s" borrows each string from `names`, which is therefore released only after the loop;
  // emplace_back makes the copy that is returned.
  while (g_variant_iter_loop(iter, "&s", &name)) {
    // Unique names start with ':'. Skipping the well-known ones keeps a connection that owns both
    // from being found twice.
    if (name[0] != ':') continue;
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // The connection may have closed since the names were listed.
    if (owner == nullptr) continue;
    guint32 owner_pid = 0;
    g_variant_get(owner, "(u)", &owner_pid);
    g_variant_unref(owner);
    if (static_cast<pid_t>(owner_pid) == pid) found.emplace_back(name);
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return found;
}

std::optional<std::string> tray_property(GDBusConnection* bus, const std::string& name,
                                         const char* property) {
  GVariant* prop = g_dbus_connection_call_sync(
      bus, name.c_str(), kItemPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (prop == nullptr) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(prop, "(v)", &inner);
  std::optional<std::string> value;
  // Menu is an object path while other properties are plain strings; a value of another type gives
  // nullopt.
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)) {
    value = g_variant_get_string(inner, nullptr);
  }
  g_variant_unref(inner);
  g_variant_unref(prop);
  return value;
}

std::optional<TrayMenu> read_tray_menu(GDBusConnection* bus, const std::string& name) {
  const auto path = tray_property(bus, name, "Menu");
  if (!path) return std::nullopt;
  TrayMenu menu;
  menu.bus_name = name;
  menu.path = *path;

  // Starts at the root item 0, with depth -1 for all levels and an empty list for all properties.
  GVariant* layout = g_dbus_connection_call_sync(
      bus, name.c_str(), menu.path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (layout == nullptr) return std::nullopt;
  // The reply holds a revision and then the root item, which is an id, its properties and its
  // children; each child comes wrapped in a variant.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    // An item without a label is left out, and of two with the same label the later id stays.
    if (g_variant_lookup(props, "label", "&s", &label)) menu.ids[label] = id;
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  return menu;
}

std::optional<TrayMenu> wait_for_tray_menu(GDBusConnection* bus, pid_t pid) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& name : bus_names_of(bus, pid)) {
      auto menu = read_tray_menu(bus, name);
      // A menu with fewer or more than two distinct labels counts as not ready and is read again
      // in the next round.
      if (menu && menu->ids.size() == 2) return menu;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

void click(GDBusConnection* bus, const TrayMenu& menu, const std::string& label) {
  const auto it = menu.ids.find(label);
  // An unknown label sends nothing and the caller is not told.
  if (it == menu.ids.end()) return;
  GVariant* r = g_dbus_connection_call_sync(
      bus, menu.bus_name.c_str(), menu.path.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", it->second, "clicked", g_variant_new_string(""), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r != nullptr) g_variant_unref(r);
}

}  // namespace murlowen::testing
