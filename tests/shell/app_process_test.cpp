// The real program as a child on an X server of its own: the tray menu over D-Bus
// (com.canonical.dbusmenu), the close rule, the global shortcut typed through XTEST, "Quit"
// ending with code 0, and a start whose shortcut is taken ending with code 101.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support_paths.hpp"

// Xlib's macros (None, Bool, Status) collide with the test framework's names: include it last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// A private X server, so the program's shortcut grab meets no other test.
#include "support/private_x.hpp"

namespace murlowen::testing {
namespace {

using namespace std::chrono_literals;

// Generous: the program starts WebKit under the sanitizers while other suites run beside it.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 120s) {
  // The steady clock keeps a change of the system time from stretching or cutting the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tried before the deadline is looked at, so it runs at least once. A slow
  // condition can overrun the limit, as the clock is read only between tries.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The child's folders all lie under the given TempDir, so declare that one before the App: it is
// then destroyed after it.
class App {
 public:
  App(const std::string& display, const TempDir& home)
      : process_(bin_dir() / "murlowen", options(display, home)) {}
  ChildProcess& process() { return process_; }

 private:
  // Static because it runs while process_ is still being constructed. Data and cache folders are
  // set beside HOME so that values inherited from the desktop session cannot lead the program to
  // the user's own files.
  static ChildOptions options(const std::string& display, const TempDir& home) {
    ChildOptions o;
    o.env["DISPLAY"] = display;
    o.env["HOME"] = home.path().string();
    o.env["XDG_DATA_HOME"] = (home.path() / "data").string();
    o.env["XDG_CACHE_HOME"] = (home.path() / "cache").string();
    o.pipe_stdin = false;
    return o;
  }
  ChildProcess process_;
};

std::string debug_log(const TempDir& home) {
  return read_file(home.path() / "Library" / "Logs" / "Murlowen" / "debug.log");
}

// The program's unique names on the session bus (it may hold more than one connection).
std::vector<std::string> bus_names_of(GDBusConnection* bus, pid_t pid) {
  // With no error pointer passed, a failed call shows only as a null result. The list then stays
  // empty and the polling caller asks again.
  GVariant* names = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  std::vector<std::string> found;
  if (names == nullptr) return found;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &name)) {
    // Names starting with ':' are unique to one connection. Well-known names are skipped, as they
    // would list the same connection a second time.
    if (name[0] != ':') continue;
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // A connection can leave the bus between the listing and this question; that is no reason to
    // stop.
    if (owner == nullptr) continue;
    guint32 owner_pid = 0;
    g_variant_get(owner, "(u)", &owner_pid);
    g_variant_unref(owner);
    if (static_cast<pid_t>(owner_pid) == pid) found.emplace_back(name);
  }
  // Freed only after the loop, since "&s" lends out strings that live inside the listed names. The
  // result holds copies.
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return found;
}

// Holds top-level items only. Labels are the keys, so two items with the same label would count as
// one.
struct TrayMenu {
  std::string bus_name;
  std::string path;
  std::map<std::string, int> ids;  // label → item id
};

// Takes two calls: the tray item's "Menu" property gives the object path of the menu, and
// GetLayout on that path gives the items. A null result means this connection does not answer for
// the tray item, or not yet, and the caller tries the next name or waits.
std::optional<TrayMenu> read_tray_menu(GDBusConnection* bus, const std::string& name) {
  const std::string item_path = "/org/ayatana/NotificationItem/murlowen_tray";
  GVariant* prop = g_dbus_connection_call_sync(
      bus, name.c_str(), item_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (prop == nullptr) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(prop, "(v)", &inner);
  TrayMenu menu;
  menu.bus_name = name;
  // The string belongs to the variant, so it is copied before the variant is released.
  menu.path = g_variant_get_string(inner, nullptr);
  g_variant_unref(inner);
  g_variant_unref(prop);

  // Asks for the tree from the root item 0, at any depth (-1), with an empty name list, which
  // stands for all properties.
  GVariant* layout = g_dbus_connection_call_sync(
      bus, name.c_str(), menu.path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (layout == nullptr) return std::nullopt;
  // Child 0 of the answer is the layout's revision; the root item comes second. An item is made of
  // id, properties and children, so its children are at index 2.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child item is wrapped in a variant of its own and must be unwrapped before its fields
    // can be read.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    // Items without a label, such as separators, are left out. The map copies the label, which is
    // only borrowed from the properties released next.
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

// Throws if the menu has no such label. A failed call is ignored, because "Quit" may end the
// program before it replies; tests judge the click by its effect.
void click(GDBusConnection* bus, const TrayMenu& menu, const std::string& label) {
  GVariant* r = g_dbus_connection_call_sync(
      bus, menu.bus_name.c_str(), menu.path.c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", menu.ids.at(label), "clicked", g_variant_new_string(""), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r != nullptr) g_variant_unref(r);
}

// The top-level window titled `title`, or 0.
Window find_window(Display* d, const char* title) {
  Window root_ret = 0, parent = 0;
  Window* children = nullptr;
  unsigned n = 0;
  Window found = 0;
  // Looks only at direct children of the root window, so a window manager that puts windows inside
  // frames would hide them from this search.
  if (XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n) == 0) return 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
      if (std::strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool viewable(Display* d, Window w) {
  XWindowAttributes a{};
  // IsViewable requires the window and its ancestors to be mapped, so a window that exists but is
  // hidden gives false.
  return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

// Sends the message a window manager sends for its close button. The window is not destroyed by
// it; the program decides what to do.
void request_close(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

void press_shortcut(Display* d) {
  // Key codes depend on the server's keyboard map, so they are looked up from the symbols.
  const KeyCode super = XKeysymToKeycode(d, XK_Super_L);
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  const KeyCode b = XKeysymToKeycode(d, XK_b);
  // The modifiers go down before B, because a grab fires on the key press with the modifiers
  // already held. The release in reverse order leaves no key down for a later press.
  for (KeyCode k : {super, shift, b}) XTestFakeKeyEvent(d, k, True, CurrentTime);
  for (KeyCode k : {b, shift, super}) XTestFakeKeyEvent(d, k, False, CurrentTime);
  XSync(d, False);
}

TEST(AppProcess, TrayShortcutAndCloseRuleDriveTheMainWindowAndQuitEndsWithZero) {
  PrivateX x;
  ASSERT_FALSE(x.name().empty());
  TempDir home;
  App app(x.name(), home);
  Display* d = XOpenDisplay(x.name().c_str());
  ASSERT_NE(d, nullptr);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);

  Window main = 0;
  ASSERT_TRUE(wait_for([&] {
    // The window's id is kept on purpose: the checks below use it to tell a window shown again
    // from a new one.
    return (main = find_window(d, "Murlowen")) != 0 && viewable(d, main);
  })) << debug_log(home);
  Window overlay = 0;
  ASSERT_TRUE(wait_for([&] { return (overlay = find_window(d, "Dictation")) != 0; }));
  EXPECT_FALSE(viewable(d, overlay));

  std::optional<TrayMenu> menu;
  std::vector<std::string> names;
  // Only one of the program's connections carries the tray, and its menu can appear before it is
  // filled, so the names are read afresh on each try until a menu with two items turns up.
  ASSERT_TRUE(wait_for([&] {
    names = bus_names_of(bus, app.process().pid());
    for (const auto& name : names) {
      menu = read_tray_menu(bus, name);
      if (menu && menu->ids.size() == 2) return true;
    }
    return false;
  })) << names.size()
      << " bus names, menu items " << (menu ? menu->ids.size() : 0) << "\n"
      << debug_log(home);
  ASSERT_TRUE(menu->ids.count("Show Murlowen"));
  ASSERT_TRUE(menu->ids.count("Quit"));
  // The map is sorted by label and loses the menu's order, so the ids are compared instead. The
  // counts above must come first, since [] would add a missing label with id 0.
  EXPECT_LT(menu->ids["Show Murlowen"], menu->ids["Quit"]);

  // Closing hides; the tray's "Show Murlowen" brings the same window back.
  request_close(d, main);
  ASSERT_TRUE(wait_for([&] { return !viewable(d, main); }));
  click(bus, *menu, "Show Murlowen");
  ASSERT_TRUE(wait_for([&] { return viewable(d, main); }));
  // The same id shows that closing hid the window and did not destroy and rebuild it.
  EXPECT_EQ(find_window(d, "Murlowen"), main);

  // The shortcut shows a hidden window.
  request_close(d, main);
  ASSERT_TRUE(wait_for([&] { return !viewable(d, main); }));
  press_shortcut(d);
  ASSERT_TRUE(wait_for([&] { return viewable(d, main); })) << debug_log(home);

  // "Quit" ends the program with code 0.
  click(bus, *menu, "Quit");
  // An exit code only has a meaning if the program ended by itself and not by a signal, so
  // WIFEXITED is checked as well.
  const int status = app.process().wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << debug_log(home);

  g_object_unref(bus);
  XCloseDisplay(d);
}

TEST(AppProcess, AShortcutTakenByAnotherProgramFailsTheStartWith101) {
  PrivateX x;
  ASSERT_FALSE(x.name().empty());
  Display* d = XOpenDisplay(x.name().c_str());
  ASSERT_NE(d, nullptr);
  // Hold Super+Shift+B (with every lock variant) ourselves.
  const KeyCode b = XKeysymToKeycode(d, XK_b);
  // Asks the server which modifier bit Super is bound to instead of assuming one.
  const unsigned super = XkbKeysymToModifiers(d, XK_Super_L);
  // A grab matches the exact modifier state, so Caps Lock (LockMask) and Num Lock (usually
  // Mod2Mask) need grabs of their own: neither, each alone, and both.
  for (unsigned lock : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                        static_cast<unsigned>(Mod2Mask | LockMask)}) {
    XGrabKey(d, b, super | ShiftMask | lock, DefaultRootWindow(d), False, GrabModeAsync,
             GrabModeAsync);
  }
  // The server must have handled the grabs before the program starts, or the program could get the
  // shortcut first. The display stays open until the end because closing it would release them.
  XSync(d, False);

  TempDir home;
  App app(x.name(), home);
  const int status = app.process().wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  const std::string log = debug_log(home);
  // The leading line break demands that the entry starts a line of its own. The text after the
  // prefix is left open.
  EXPECT_NE(log.find("\n[PANIC] Failed to setup app: global shortcut: "), std::string::npos) << log;
  EXPECT_NE(log.find("[BACKTRACE]\n"), std::string::npos);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace murlowen::testing
