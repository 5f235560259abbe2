#pragma once
// The program's tray as the desktop's panel sees it on the session bus: the StatusNotifierItem's
// properties and its menu (com.canonical.dbusmenu).
#include <gio/gio.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murlowen::testing {

// The program's unique names on the session bus (it may hold more than one connection).
std::vector<std::string> bus_names_of(GDBusConnection* bus, pid_t pid);

struct TrayMenu {
  std::string bus_name;
  std::string path;
  std::map<std::string, int> ids;  // label → item id
};

// The tray menu exported under `name`, when that name exports the tray.
std::optional<TrayMenu> read_tray_menu(GDBusConnection* bus, const std::string& name);
// Waits for the tray of the process `pid` to export its two items.
std::optional<TrayMenu> wait_for_tray_menu(GDBusConnection* bus, pid_t pid);
// Chooses the item labelled `label`, as the panel does on a click.
void click(GDBusConnection* bus, const TrayMenu& menu, const std::string& label);
// A text property of the StatusNotifierItem ("IconName", "IconThemePath", …).
std::optional<std::string> tray_property(GDBusConnection* bus, const std::string& name,
                                         const char* property);

}  // namespace murlowen::testing
