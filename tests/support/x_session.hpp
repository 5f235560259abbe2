#pragma once
// A private X server for one test, optionally with a real window manager (openbox), and the X
// queries the desktop tests ask: windows by title, mapped, focused, active; key presses through
// XTEST; close requests as a window manager sends them. Tests that change the keymap or press keys
// meet no other test on it; the session keeps one connection open, which also keeps the server
// from resetting (and losing the keymap) when the code under test disconnects.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.hpp"

// Xlib's macros (None, Bool, Status) collide with the test framework's names: files that include
// this header include it after the framework.
#include <X11/Xlib.h>

namespace murlowen::testing {

// Waits until `done` holds, polling; generous by default because the program starts WebKit under
// the sanitizers while other suites run beside it.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(120));

class XSession {
 public:
  // Starts Xvfb on a free display; with `window_manager` also openbox, ready when this returns.
  explicit XSession(bool window_manager);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ready() const { return display_ != nullptr; }
  const std::string& name() const { return name_; }  // ":N"
  Display* display() const { return display_; }

  // Keycodes that carry no keysym, lowest first.
  std::vector<KeyCode> unbound_keycodes() const;
  // Binds `keysym` to `keycode` as `xmodmap -e "keycode N = name"` does.
  void bind(KeyCode keycode, KeySym keysym);
  // A keycode that types `keysym` on the first level.
  KeyCode keycode_of(KeySym keysym) const;
  void key(KeyCode keycode, bool down);
  void tap(KeyCode keycode);
  // Every keycode with its keysyms.
  std::vector<std::pair<KeyCode, std::vector<KeySym>>> keymap() const;
  bool caps_lock() const;
  void set_caps_lock(bool on);

  // Ends the server, as when the display goes away under a running program.
  void kill();

 private:
  void close();

  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> window_manager_;
  std::string name_;
  Display* display_ = nullptr;
};

// A session without a window manager that must start: the keyboard tests' server.
class PrivateX : public XSession {
 public:
  PrivateX();
};

// The top-level client window titled `title` (looked for below window-manager frames too), or 0.
Window find_window(Display* d, const char* title);
bool viewable(Display* d, Window w);
// Whether the X input focus is on `w` or inside it.
bool has_input_focus(Display* d, Window w);
// Whether X has a window to send key presses to (neither None nor PointerRoot).
bool has_focus_window(Display* d);
// The window manager's _NET_ACTIVE_WINDOW, or 0.
Window active_window(Display* d);
// Asks the window manager to activate `w` as a pager would (no focus-stealing check).
void activate(Display* d, Window w);
// A close request as the title bar's button sends it (WM_DELETE_WINDOW).
void request_close(Display* d, Window w);
// Super+Shift+B through XTEST: both halves, or only the press or only the release.
void press_shortcut(Display* d);
// Which keys of a shortcut go up first: people let go of the letter first.
enum class ReleaseOrder { LetterFirst, ModifiersFirst };
// Super+Shift+B held for `hold` (the press itself lasts that long), released in `order`.
void press_shortcut(Display* d, ReleaseOrder order, std::chrono::milliseconds hold);
void shortcut_down(Display* d);
void shortcut_up(Display* d);
// The WM_CLASS of `w`: instance and class.
std::pair<std::string, std::string> wm_class(Display* d, Window w);

// A plain top-level window of the test's own, shown through the window manager.
class OtherWindow {
 public:
  OtherWindow(Display* d, const char* title);
  ~OtherWindow();
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;
  Window id() const { return window_; }

 private:
  Display* display_;
  Window window_ = 0;
};

}  // namespace murlowen::testing
