/*
 * Keeps one entry per spare keycode with its keysym and the time it was last typed, and ranks
 * entries by that time. assign() leaves the time alone and typed() leaves the keysym alone, so
 * oldest() ranks properly only if typed() is called for each use.
 */
#include "desktop_input/key_slots.hpp"

#include <algorithm>

namespace murlowen::platform {

// std::unique drops only neighbouring duplicates, hence the sort first: {9, 8, 9} becomes 8, 9.
// The order also makes assigned() ascending.
KeySlots::KeySlots(std::vector<std::uint8_t> keycodes) {
  std::sort(keycodes.begin(), keycodes.end());
  keycodes.erase(std::unique(keycodes.begin(), keycodes.end()), keycodes.end());
  for (auto keycode : keycodes) slots_.push_back({keycode, std::nullopt, {}});
}

std::optional<std::uint8_t> KeySlots::holding(std::uint32_t keysym) const {
  for (const auto& slot : slots_) {
    if (slot.keysym == keysym) return slot.keycode;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> KeySlots::oldest(const std::set<std::uint8_t>& busy) const {
  const Slot* best = nullptr;
  for (const auto& slot : slots_) {
    if (busy.count(slot.keycode) != 0) continue;
    // A slot never typed has the clock's zero time and so sorts first; on a tie the lowest keycode
    // wins.
    if (best == nullptr || slot.typed < best->typed) best = &slot;
  }
  if (best == nullptr) return std::nullopt;
  return best->keycode;
}

void KeySlots::assign(std::uint8_t keycode, std::uint32_t keysym) {
  for (auto& slot : slots_) {
    if (slot.keycode == keycode) slot.keysym = keysym;
  }
}

void KeySlots::typed(std::uint8_t keycode, Clock::time_point when) {
  for (auto& slot : slots_) {
    if (slot.keycode == keycode) slot.typed = when;
  }
}

// An unknown keycode gives the same zero time as one never typed.
KeySlots::Clock::time_point KeySlots::last_typed(std::uint8_t keycode) const {
  const Slot* slot = find(keycode);
  return slot != nullptr ? slot->typed : Clock::time_point{};
}

std::vector<std::uint8_t> KeySlots::assigned() const {
  std::vector<std::uint8_t> out;
  for (const auto& slot : slots_) {
    if (slot.keysym) out.push_back(slot.keycode);
  }
  return out;
}

const KeySlots::Slot* KeySlots::find(std::uint8_t keycode) const {
  for (const auto& slot : slots_) {
    if (slot.keycode == keycode) return &slot;
  }
  return nullptr;
}

}  // namespace murlowen::platform
