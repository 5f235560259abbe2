/*
 * Starts Xvfb, and openbox when asked, as child processes and holds one connection to the server,
 * on which tests look up windows, read focus and keymap, and send faked keys and client messages.
 * The constructor stores the connection last, so a failed step leaves the session not ready. The
 * connection is closed before the server ends, both in the destructor and in kill(). The free
 * functions work on a Display the caller keeps open; those that change something flush or sync,
 * and wait_for is there to await the effect.
 */
#include "support/x_session.hpp"

#include "support/wait_until.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <signal.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace murlowen::testing {

using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return wait_until(done, timeout);
}

namespace {

// Reads one item of a WINDOW property. A property that is absent or of another type comes back
// with a count of 0, so the answer is 0. Xlib hands out format 32 data as an array of longs, which
// is why it can be read as a Window.
Window property_window(Display* d, Window w, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window found = 0;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (count == 1 && format == 32) found = *reinterpret_cast<Window*>(data);
    XFree(data);
  }
  return found;
}

// Depth first, each child before what lies below it. `depth` counts the further levels: with 2,
// the children, grandchildren and great-grandchildren of `parent` are looked at. A window that
// vanished meanwhile makes its query fail and counts as no match.
Window search(Display* d, Window parent, const char* title, int depth) {
  Window root_ret = 0, up = 0;
  Window* children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, parent, &root_ret, &up, &children, &n) == 0) return 0;
  for (unsigned i = 0; i < n && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
      if (std::strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
    if (found == 0 && depth > 0) found = search(d, children[i], title, depth - 1);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Modifiers go down before the letter, so that B arrives with both held. `hold` counts only when
// one call both presses and releases.
void fake_keys(Display* d, bool down, bool up, ReleaseOrder order = ReleaseOrder::LetterFirst,
               std::chrono::milliseconds hold = {}) {
  const KeyCode super = XKeysymToKeycode(d, XK_Super_L);
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  const KeyCode b = XKeysymToKeycode(d, XK_b);
  if (down) {
    for (KeyCode k : {super, shift, b}) XTestFakeKeyEvent(d, k, True, CurrentTime);
  }
  if (down && up && hold.count() > 0) {
    // The presses must have reached the server before the sleep, or they could sit in Xlib's
    // buffer and arrive together with the releases.
    XSync(d, False);
    std::this_thread::sleep_for(hold);  // the length of the key press itself
  }
  if (up) {
    const bool letter_first = order == ReleaseOrder::LetterFirst;
    // LetterFirst releases B, Shift, Super; ModifiersFirst releases Shift, Super, B.
    for (KeyCode k :
         {letter_first ? b : shift, letter_first ? shift : super, letter_first ? super : b}) {
      XTestFakeKeyEvent(d, k, False, CurrentTime);
    }
  }
  XSync(d, False);
}

// A client message about `about`, sent to `to`, with a first value and the current time.
void send_client_message(Display* d, Window about, Window to, const char* type, long first,
                         long mask) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = about;
  ev.xclient.message_type = XInternAtom(d, type, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = first;
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, to, False, mask, &ev);
  XFlush(d);
}

// Windows come and go while a test looks at them (frames of the window manager, a program's
// windows as it quits): a query on a vanished window fails quietly instead of ending the test.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

XSession::XSession(bool window_manager) {
  // Xlib's own handler ends the process on an error. The handler is one for the whole process, not
  // for this connection.
  XSetErrorHandler(&ignore_x_errors);
  ChildOptions xo;
  // With -displayfd the server picks a free display itself and writes its number to descriptor 1
  // once it takes connections: the line "5" makes the name ":5".
  xo.args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
  xo.pipe_stdin = false;
  server_ = std::make_unique<ChildProcess>("/usr/bin/Xvfb", xo);
  const auto line = server_->read_line(30s);
  if (!line) return;
  name_ = ":" + *line;
  Display* d = XOpenDisplay(name_.c_str());
  if (d == nullptr) return;
  if (window_manager) {
    ChildOptions wo;
    wo.args = {"--sm-disable"};
    wo.env["DISPLAY"] = name_;
    wo.pipe_stdin = false;
    window_manager_ = std::make_unique<ChildProcess>("/usr/bin/openbox", wo);
    // Ready once it names itself on the root window.
    if (!wait_for([&] {
          return property_window(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK") != 0;
        })) {
      // The connection was not stored yet, so close() would not find it; openbox and Xvfb are left
      // to the destructor.
      XCloseDisplay(d);
      return;
    }
  }
  display_ = d;
}

// The connection goes first: Xlib ends the process when it finds its server gone. The window
// manager follows while it still has a server.
XSession::~XSession() {
  close();
  window_manager_.reset();
  server_.reset();
}

void XSession::close() {
  if (display_ != nullptr) XCloseDisplay(display_);
  display_ = nullptr;
}

// Closes our own connection first, so that the loss of the server hits only the program under
// test. Afterwards ready() is false and display() is null, so the keyboard methods must not be
// called any more.
void XSession::kill() {
  close();
  server_->kill_now(SIGKILL);
}

std::vector<KeyCode> XSession::unbound_keycodes() const {
  std::vector<KeyCode> out;
  for (const auto& [code, syms] : keymap()) {
    bool empty = true;
    for (KeySym s : syms) empty = empty && s == NoSymbol;
    if (empty) out.push_back(code);
  }
  return out;
}

void XSession::bind(KeyCode keycode, KeySym keysym) {
  int per = 0;
  // Asked only for the keysyms per keycode, which the new row must match in length; the old
  // keysyms are dropped.
  KeySym* old = XGetKeyboardMapping(display_, keycode, 1, &per);
  XFree(old);
  // The other levels become NoSymbol, so nothing of the key's earlier binding remains.
  std::vector<KeySym> row(static_cast<std::size_t>(per), NoSymbol);
  row[0] = keysym;
  XChangeKeyboardMapping(display_, keycode, per, row.data(), 1);
  XSync(display_, False);
}

KeyCode XSession::keycode_of(KeySym keysym) const {
  return XKeysymToKeycode(display_, keysym);
}

void XSession::key(KeyCode keycode, bool down) {
  // The last argument is a delay in milliseconds; CurrentTime is 0, so the event is sent at once.
  XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
  XSync(display_, False);
}

void XSession::tap(KeyCode keycode) {
  key(keycode, true);
  key(keycode, false);
}

std::vector<std::pair<KeyCode, std::vector<KeySym>>> XSession::keymap() const {
  int min = 0;
  int max = 0;
  XDisplayKeycodes(display_, &min, &max);
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<std::pair<KeyCode, std::vector<KeySym>>> out;
  for (int code = min; code <= max; ++code) {
    // The server's answer is one flat array, `per` keysyms for each keycode from `min` up. With
    // min 8 and per 7, keycode 10 starts at index 14.
    const KeySym* row = syms + static_cast<std::ptrdiff_t>(code - min) * per;
    out.emplace_back(static_cast<KeyCode>(code), std::vector<KeySym>(row, row + per));
  }
  XFree(syms);
  return out;
}

bool XSession::caps_lock() const {
  XkbStateRec state{};
  XkbGetState(display_, XkbUseCoreKbd, &state);
  // Looks at locked modifiers only, so a Lock modifier that is merely held down does not count.
  return (state.locked_mods & LockMask) != 0;
}

void XSession::set_caps_lock(bool on) {
  // The mask limits the change to Lock; other locked modifiers, such as Num Lock, stay as they
  // are.
  XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
  XSync(display_, False);
}

PrivateX::PrivateX() : XSession(false) {
  if (!ready()) throw std::runtime_error("cannot start a private X server");
}

Window find_window(Display* d, const char* title) {
  return search(d, DefaultRootWindow(d), title, 2);
}

bool viewable(Display* d, Window w) {
  XWindowAttributes a{};
  // IsViewable needs all ancestors mapped too: a mapped window inside an unmapped frame does not
  // pass. A vanished window answers false.
  return XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

// Climbs from the focused window towards the root, since a program may put the focus on a child of
// its top-level window. Gives up after 16 windows, at the root, or when a window on the way is
// gone.
bool has_input_focus(Display* d, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  for (int depth = 0; depth < 16 && focus != None && focus != PointerRoot; ++depth) {
    if (focus == w) return true;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, focus, &root, &parent, &children, &n) == 0) return false;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return false;
    focus = parent;
  }
  return false;
}

bool has_focus_window(Display* d) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus != None && focus != PointerRoot;
}

Window active_window(Display* d) {
  return property_window(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
}

void activate(Display* d, Window w) {
  // Source 2: a pager, for which the user asked.
  send_client_message(d, w, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", 2,
                      SubstructureRedirectMask | SubstructureNotifyMask);
}

// Sent to the window itself with an empty mask, which X delivers to the client that created it.
// The window closes only when that program acts on the message, so callers have to wait for it.
void request_close(Display* d, Window w) {
  send_client_message(d, w, w, "WM_PROTOCOLS",
                      static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False)), NoEventMask);
}

void press_shortcut(Display* d) {
  fake_keys(d, true, true);
}
void press_shortcut(Display* d, ReleaseOrder order, std::chrono::milliseconds hold) {
  fake_keys(d, true, true, order, hold);
}
// Leaves the three keys held on the server until shortcut_up(), which releases the letter first.
void shortcut_down(Display* d) {
  fake_keys(d, true, false);
}
void shortcut_up(Display* d) {
  fake_keys(d, false, true);
}

// Both strings stay empty when the window has no WM_CLASS or is gone.
std::pair<std::string, std::string> wm_class(Display* d, Window w) {
  XClassHint hint{};
  std::pair<std::string, std::string> out;
  if (XGetClassHint(d, w, &hint) != 0) {
    if (hint.res_name != nullptr) out.first = hint.res_name;
    if (hint.res_class != nullptr) out.second = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return out;
}

// As large as the session's 1280x800 screen. The title and input hint are set before mapping, so
// the window manager finds them when it takes the window over. The flush does not wait until the
// window is shown.
OtherWindow::OtherWindow(Display* d, const char* title) : display_(d) {
  window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1280, 800, 0, 0, 0xffffff);
  XStoreName(d, window_, title);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, window_, &hints);
  XMapWindow(d, window_);
  XFlush(d);
}

// Uses the connection it was given, so it must be destroyed before the session closes that
// connection.
OtherWindow::~OtherWindow() {
  XDestroyWindow(display_, window_);
  XFlush(display_);
}

}  // namespace murlowen::testing
