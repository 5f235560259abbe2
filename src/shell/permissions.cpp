/*
 * Holds the table of shell operations open to the front end and answers whether one is granted.
 * builtin() expands the table into a set of facility and operation pairs, kept beside the set of
 * known window labels; allows() consults both sets, and refusal() words the message for a request
 * that was turned down. Whatever is not listed is refused, so a new operation needs an entry in
 * the table before it can pass.
 */
#include "shell/permissions.hpp"

#include <fmt/format.h>

#include <initializer_list>

namespace murlowen::shell {
namespace {

// Holds a pointer and a view of an array, not copies, so it suits constants of static lifetime
// such as kGrants and not values put together from temporaries.
struct Grant {
  const char* facility;
  std::initializer_list<const char*> operations;
};

// Facilities and operations as the front end names them in "plugin:<facility>|<operation>".
const std::initializer_list<Grant> kGrants = {
    {"app",
     {"version", "name", "identifier", "bundle_type", "shell_version", "register_listener",
      "remove_listener", "supports_multiple_windows"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new",
      "create_default",
      "append",
      "prepend",
      "insert",
      "remove",
      "remove_at",
      "items",
      "get",
      "popup",
      "text",
      "set_text",
      "is_enabled",
      "set_enabled",
      "is_checked",
      "set_checked",
      "set_icon",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_window_menu",
      "set_as_help_menu",
      "set_as_windows_menu"}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window",
     {// queries
      "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
      "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
      "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
      "is_always_on_top", "title", "theme", "current_monitor", "primary_monitor",
      "monitor_from_point", "available_monitors", "cursor_position", "activity_name",
      "scene_identifier",
      // changes
      "hide", "show", "set_always_on_top", "set_position", "set_size", "set_opaque_shape",
      "start_dragging", "internal_toggle_maximize"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"process", {"exit", "restart"}},
    {"sql", {"load", "select", "execute", "close"}},
    {"store",
     {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values",
      "entries", "length", "reload", "save"}},
    {"updater", {"check", "download", "install", "download_and_install", "installed_by_package"}},
    // global shortcuts: nothing
};

}  // namespace

PermissionSet PermissionSet::builtin() {
  PermissionSet set;
  set.windows_ = {"main", "dictation"};
  for (const Grant& grant : kGrants) {
    // Each operation is stored with its facility, so "load" under "sql" and "load" under "store"
    // are separate grants, and removing one leaves the other.
    for (const char* op : grant.operations) set.granted_.emplace(grant.facility, op);
  }
  return set;
}

// The match is exact and case-sensitive, with no wildcards. The label and the pair are checked
// independently, so a grant cannot be limited to one of the windows.
bool PermissionSet::allows(std::string_view window_label, std::string_view facility,
                           std::string_view operation) const {
  if (windows_.find(window_label) == windows_.end()) return false;
  // The views are copied into strings to give the key the type of the stored pairs.
  return granted_.find(std::pair<std::string, std::string>(facility, operation)) != granted_.end();
}

// Only formats text and checks nothing; the decision stays with allows(). For "sql" and "drop" in
// "main" it gives: plugin:sql|drop not allowed in the window "main".
std::string PermissionSet::refusal(std::string_view window_label, std::string_view facility,
                                   std::string_view operation) {
  return fmt::format("plugin:{}|{} not allowed in the window \"{}\"", facility, operation,
                     window_label);
}

}  // namespace murlowen::shell
