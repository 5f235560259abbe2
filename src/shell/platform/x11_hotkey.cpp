/*
 * Grabs one key with Super+Shift on the root window and turns its presses into handler calls.
 * grab_super_shift finds the keycode, works out the modifier masks, takes the grabs under an error
 * trap and only then installs a GDK event filter. The filter and the destructor rely on the same
 * keycode and masks, so these must not change while the grabs exist.
 */
#include "shell/platform/x11_hotkey.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstring>
#include <vector>

namespace murlowen::platform {

// Owns the grabs and the filter. A keycode of 0 means there is nothing to ungrab, so an early
// return can destroy a half-filled Impl.
struct GlobalHotkey::Impl {
  Display* display = nullptr;
  GdkDisplay* gdk_display = nullptr;
  Window root = 0;
  KeyCode keycode = 0;
  unsigned modifiers = 0;       // Super | Shift
  std::vector<unsigned> locks;  // lock-modifier combinations grabbed as well
  std::function<void(std::uint32_t)> on_press;
  // True from the first press until the release; repeated presses in between are swallowed without
  // calling on_press.
  bool held = false;
  bool filter_installed = false;

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* /*event*/, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (ev->xkey.keycode != self->keycode || ev->xkey.window != self->root) {
      return GDK_FILTER_CONTINUE;
    }
    // The modifiers are not checked for a release: Super or Shift may be let go before the key,
    // and `held` must be cleared all the same.
    if (ev->type == KeyRelease) {
      self->held = false;
      return GDK_FILTER_REMOVE;
    }
    // This is a subset test, so Caps Lock or Num Lock bits in the state do not matter.
    if ((ev->xkey.state & self->modifiers) != self->modifiers) return GDK_FILTER_CONTINUE;
    if (!self->held) {
      self->held = true;
      if (self->on_press) self->on_press(static_cast<std::uint32_t>(ev->xkey.time));
    }
    return GDK_FILTER_REMOVE;
  }

  ~Impl() {
    if (filter_installed) gdk_window_remove_filter(nullptr, &Impl::filter, this);
    if (display != nullptr && keycode != 0) {
      gdk_x11_display_error_trap_push(gdk_display);
      for (unsigned lock : locks) XUngrabKey(display, keycode, modifiers | lock, root);
      XSync(display, False);
      gdk_x11_display_error_trap_pop_ignored(gdk_display);
    }
  }
};

namespace {

KeyCode keycode_at_position(Display* display, const std::string& position) {
  KeyCode found = 0;
  XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (desc != nullptr) {
    if (XkbGetNames(display, XkbKeyNamesMask, desc) == Success && desc->names != nullptr &&
        desc->names->keys != nullptr) {
      for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
        // An XKB key name of four characters fills its field and has no terminator, so the
        // comparison is bounded; only the first four characters of `position` count.
        if (std::strncmp(desc->names->keys[code].name, position.c_str(), XkbKeyNameLength) == 0) {
          found = static_cast<KeyCode>(code);
          break;
        }
      }
    }
    XkbFreeKeyboard(desc, 0, True);
  }
  return found;
}

}  // namespace

GlobalHotkey::GlobalHotkey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlobalHotkey::~GlobalHotkey() = default;

util::Result<std::unique_ptr<GlobalHotkey>> GlobalHotkey::grab_super_shift(
    const std::string& key_position, std::function<void(std::uint32_t)> on_press) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) {
    return util::Error("global shortcut: needs an X11 display");
  }
  auto impl = std::make_unique<Impl>();
  impl->gdk_display = gdk_display;
  impl->display = gdk_x11_display_get_xdisplay(gdk_display);
  impl->root = DefaultRootWindow(impl->display);
  impl->keycode = keycode_at_position(impl->display, key_position);
  if (impl->keycode == 0) {
    return util::Error("global shortcut: no key at position " + key_position);
  }
  unsigned super = XkbKeysymToModifiers(impl->display, XK_Super_L);
  if (super == 0) super = Mod4Mask;
  impl->modifiers = super | ShiftMask;
  unsigned num_lock = XkbKeysymToModifiers(impl->display, XK_Num_Lock);
  // X matches a grab's modifiers exactly, so each lock state needs its own grab. With Super on
  // Mod4 (64), Shift (1), Caps Lock (2) and Num Lock on Mod2 (16), the grabbed masks are 65, 67,
  // 81 and 83.
  impl->locks = {0, LockMask};
  if (num_lock != 0) {
    impl->locks.push_back(num_lock);
    impl->locks.push_back(num_lock | LockMask);
  }
  impl->on_press = std::move(on_press);

  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned lock : impl->locks) {
    XGrabKey(impl->display, impl->keycode, impl->modifiers | lock, impl->root, False, GrabModeAsync,
             GrabModeAsync);
  }
  // Grab requests have no reply; waiting for the server makes a refusal known by the time the trap
  // is popped.
  XSync(impl->display, False);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
    // Another program holds the combination; release whatever part of it we did get.
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned lock : impl->locks) {
      XUngrabKey(impl->display, impl->keycode, impl->modifiers | lock, impl->root);
    }
    XSync(impl->display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    // Keeps the destructor from ungrabbing a second time.
    impl->keycode = 0;
    return util::Error("global shortcut: Super+Shift+B is already taken by another program");
  }
  Bool supported = False;
  // Asks for auto-repeat without releases between the presses; such releases would clear `held`
  // and let the handler run again.
  XkbSetDetectableAutoRepeat(impl->display, True, &supported);
  // The filter keeps a raw pointer to the Impl. Moving the unique_ptr below leaves the object in
  // place, and ~Impl removes the filter with this same function and pointer.
  gdk_window_add_filter(nullptr, &Impl::filter, impl.get());
  impl->filter_installed = true;
  return std::unique_ptr<GlobalHotkey>(new GlobalHotkey(std::move(impl)));
}

}  // namespace murlowen::platform
