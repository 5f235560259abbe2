#pragma once
// Which spare keycode types which keysym while typing. A keysym already on a keycode is typed with
// it again; a new one takes the keycode typed longest ago, so that a keycode gets a new keysym as
// late as possible: a window may read the keymap only when it gets round to a key event, and must
// still find the keysym that the event was typed with.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace murlowen::platform {

class KeySlots {
 public:
  using Clock = std::chrono::steady_clock;

  explicit KeySlots(std::vector<std::uint8_t> keycodes);

  // The keycode that holds `keysym`, if any.
  std::optional<std::uint8_t> holding(std::uint32_t keysym) const;
  // The keycode typed longest ago (one never typed first), leaving out `busy`.
  std::optional<std::uint8_t> oldest(const std::set<std::uint8_t>& busy) const;
  void assign(std::uint8_t keycode, std::uint32_t keysym);
  void typed(std::uint8_t keycode, Clock::time_point when);
  Clock::time_point last_typed(std::uint8_t keycode) const;
  // Every keycode that holds a keysym, ascending.
  std::vector<std::uint8_t> assigned() const;

 private:
  struct Slot {
    std::uint8_t keycode;
    std::optional<std::uint32_t> keysym;
    Clock::time_point typed{};
  };
  const Slot* find(std::uint8_t keycode) const;
  std::vector<Slot> slots_;
};

}  // namespace murlowen::platform
