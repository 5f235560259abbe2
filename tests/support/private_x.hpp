#pragma once
// A private X server (Xvfb) for tests that change the keymap, press keys or move the focus, so
// they meet no other test. The fixture keeps one connection open, which also keeps the server from
// resetting (and losing the keymap) when the code under test disconnects.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace murlowen::testing {

class PrivateX {
 public:
  PrivateX() : server_("/usr/bin/Xvfb", options()) {
    const auto line = server_.read_line(std::chrono::seconds(30));
    if (!line) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + *line;
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) throw std::runtime_error("cannot open " + name_);
  }
  ~PrivateX() { close(); }
  PrivateX(const PrivateX&) = delete;
  PrivateX& operator=(const PrivateX&) = delete;

  const std::string& name() const { return name_; }
  Display* display() const { return display_; }

  // Keycodes that carry no keysym, lowest first.
  std::vector<KeyCode> unbound_keycodes() const {
    std::vector<KeyCode> out;
    for (const auto& [code, syms] : keymap()) {
      bool empty = true;
      for (KeySym s : syms) empty = empty && s == NoSymbol;
      if (empty) out.push_back(code);
    }
    return out;
  }

  // Binds `keysym` to `keycode` as `xmodmap -e "keycode N = name"` does.
  void bind(KeyCode keycode, KeySym keysym) {
    int per = 0;
    KeySym* old = XGetKeyboardMapping(display_, keycode, 1, &per);
    XFree(old);
    std::vector<KeySym> row(static_cast<std::size_t>(per), NoSymbol);
    row[0] = keysym;
    XChangeKeyboardMapping(display_, keycode, per, row.data(), 1);
    XSync(display_, False);
  }

  // A keycode that types `keysym` on the first level.
  KeyCode keycode_of(KeySym keysym) const { return XKeysymToKeycode(display_, keysym); }

  void key(KeyCode keycode, bool down) {
    XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  void tap(KeyCode keycode) {
    key(keycode, true);
    key(keycode, false);
  }

  // Every keycode with its keysyms.
  std::vector<std::pair<KeyCode, std::vector<KeySym>>> keymap() const {
    int min = 0;
    int max = 0;
    XDisplayKeycodes(display_, &min, &max);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<std::pair<KeyCode, std::vector<KeySym>>> out;
    for (int code = min; code <= max; ++code) {
      const KeySym* row = syms + static_cast<std::ptrdiff_t>(code - min) * per;
      out.emplace_back(static_cast<KeyCode>(code), std::vector<KeySym>(row, row + per));
    }
    XFree(syms);
    return out;
  }

  bool caps_lock() const {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
  }
  void set_caps_lock(bool on) {
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XSync(display_, False);
  }

  // Ends the server, as when the display goes away under a running program.
  void kill() {
    close();
    server_.kill_now(SIGKILL);
  }

 private:
  static ChildOptions options() {
    ChildOptions o;
    o.args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    o.pipe_stdin = false;
    return o;
  }
  void close() {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
  }

  ChildProcess server_;
  std::string name_;
  Display* display_ = nullptr;
};

}  // namespace murlowen::testing
