#include "desktop_input/xtest_typer.hpp"

#include <xcb/xtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "desktop_input/held_modifiers.hpp"
#include "desktop_input/key_slots.hpp"
#include "desktop_input/typing_focus.hpp"
#include "desktop_input/unicode_keysym.hpp"
#include "desktop_input/x11_keymap.hpp"
#include "desktop_input/xcb_display.hpp"
#include "desktop_input/xkb_caps_lock.hpp"

namespace murlowen::platform {

namespace {

using dictation_hotkey::inject::imp::KeyTyper;

// A keycode gets a new keysym (and the keymap is put back) only this long after it was last
// typed: a busy window may read its key events, and the keymap with them, that much later.
constexpr std::chrono::milliseconds kRebindAge{150};
// The keymap is put back only this long after the last key: nothing waits on the typer's return
// but the "committed" event, and a window slowed down by a busy machine still finds the last
// keys' keysyms (at 150 ms the last chunk of a long text was lost on a loaded machine).
constexpr std::chrono::milliseconds kRestoreAge{1000};

// One typer at a time in this process: two would rebind each other's spare keycodes.
std::mutex& typing_mutex() {
  static std::mutex mutex;
  return mutex;
}

class XTestTyper final : public KeyTyper {
 public:
  XTestTyper(std::unique_lock<std::mutex> exclusive, XcbDisplay display,
             std::vector<xcb_keycode_t> spare, XTestTyperOptions options)
      : exclusive_(std::move(exclusive)),
        display_(std::move(display)),
        slots_(std::move(spare)),
        options_(std::move(options)),
        caps_(display_.get()) {
    release_held_modifiers(display_.get());
  }

  ~XTestTyper() override {
    const auto used = slots_.assigned();
    if (used.empty()) return;
    wait_until_old(used, kRestoreAge);
    std::map<xcb_keycode_t, xcb_keysym_t> unbound;
    for (auto keycode : used) unbound[keycode] = 0;
    [[maybe_unused]] const bool restored = write_keys(unbound);
  }

  util::Result<void> type(std::u32string_view chars) override {
    Batch batch;
    for (char32_t ch : chars) {
      const auto keysym = keysym_for(ch);
      if (!keysym) continue;
      auto keycode = slots_.holding(*keysym);
      if (!keycode) {
        keycode = slots_.oldest(batch.busy);
        if (!keycode) {
          if (auto typed = flush(batch); !typed) return typed;
          keycode = slots_.oldest(batch.busy);
        }
        slots_.assign(*keycode, *keysym);
        batch.rebinds[*keycode] = *keysym;
      }
      batch.keys.push_back(*keycode);
      batch.busy.insert(*keycode);
    }
    return flush(batch);
  }

 private:
  // Keys waiting to be typed, and the keycodes to rebind before them.
  struct Batch {
    std::vector<xcb_keycode_t> keys;
    std::set<std::uint8_t> busy;
    std::map<xcb_keycode_t, xcb_keysym_t> rebinds;
  };

  util::Result<void> flush(Batch& batch) {
    if (!batch.rebinds.empty()) {
      std::vector<std::uint8_t> rebound;
      for (const auto& [keycode, keysym] : batch.rebinds) rebound.push_back(keycode);
      wait_until_old(rebound, kRebindAge);
      if (!write_keys(batch.rebinds)) return util::Error("the X server refused the keymap change");
    }
    xcb_connection_t* c = display_.get();
    for (xcb_keycode_t keycode : batch.keys) {
      xcb_test_fake_input(c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_test_fake_input(c, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      if (!xcb_sync(c)) return util::Error("lost the X connection while typing");
      slots_.typed(keycode, KeySlots::Clock::now());
      std::this_thread::sleep_for(options_.settle);
    }
    batch = Batch{};
    return {};
  }

  void wait_until_old(const std::vector<std::uint8_t>& keycodes,
                      std::chrono::milliseconds age) const {
    KeySlots::Clock::time_point latest{};
    for (auto keycode : keycodes) latest = std::max(latest, slots_.last_typed(keycode));
    if (latest != KeySlots::Clock::time_point{}) std::this_thread::sleep_until(latest + age);
  }

  // Binds each keycode to its keysym on both shift levels (0: unbound), one request per run of
  // consecutive keycodes, so no other key's mapping is rewritten.
  bool write_keys(const std::map<xcb_keycode_t, xcb_keysym_t>& keys) {
    xcb_connection_t* c = display_.get();
    for (auto it = keys.begin(); it != keys.end();) {
      const xcb_keycode_t first = it->first;
      std::vector<xcb_keysym_t> syms;
      xcb_keycode_t next = first;
      for (; it != keys.end() && it->first == next; ++it, ++next) {
        syms.push_back(it->second);
        syms.push_back(it->second);
      }
      const auto count = static_cast<std::uint8_t>(syms.size() / 2);
      XcbPtr<xcb_generic_error_t> error(xcb_request_check(
          c, xcb_change_keyboard_mapping_checked(c, count, first, 2, syms.data())));
      if (error || xcb_connection_has_error(c) != 0) return false;
    }
    return true;
  }

  std::unique_lock<std::mutex> exclusive_;  // first: released after everything is put back
  XcbDisplay display_;
  KeySlots slots_;
  XTestTyperOptions options_;
  CapsLockPause caps_;
};

}  // namespace

util::Result<std::unique_ptr<KeyTyper>> open_xtest_typer(XTestTyperOptions options) {
  std::unique_lock exclusive(typing_mutex());
  auto display = open_xcb_display(options.display.empty() ? nullptr : options.display.c_str());
  if (!display) return std::move(display).error();
  xcb_connection_t* c = display->get();
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  if (xtest == nullptr || xtest->present == 0) {
    return util::Error("the X server has no XTEST extension");
  }
  if (auto focused = check_typing_focus(*display); !focused) return std::move(focused).error();
  auto map = read_keyboard_map(c);
  if (!map) return std::move(map).error();
  std::vector<xcb_keycode_t> spare = map->unbound_keycodes();
  if (spare.empty()) {
    return util::Error("no spare keycode to type with: every key of the keymap is bound");
  }
  return std::unique_ptr<KeyTyper>(new XTestTyper(std::move(exclusive), std::move(*display),
                                                  std::move(spare), std::move(options)));
}

}  // namespace murlowen::platform
