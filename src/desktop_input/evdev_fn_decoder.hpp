#pragma once
// Turns one input device's event records into the state of its Fn key (KEY_FN): a press (1)
// puts it down, a release (0) up, autorepeat (2) changes nothing. After the kernel dropped
// events (SYN_DROPPED) the rest of that frame is ignored and the key's state is asked afresh.
#include <linux/input.h>

#include <functional>
#include <optional>

namespace murlowen::platform {

class EvdevFnDecoder {
 public:
  // Reads the key's state from the device now; nothing when it cannot (then it counts as up,
  // so that a dictation never stays on after lost events).
  using StateQuery = std::function<std::optional<bool>()>;

  explicit EvdevFnDecoder(StateQuery query = {}) : query_(std::move(query)) {}

  // One record. The key's new state when this record changed it.
  std::optional<bool> feed(const input_event& event);
  bool down() const { return down_; }

 private:
  std::optional<bool> set(bool down);

  StateQuery query_;
  bool down_ = false;
  bool dropping_ = false;
};

}  // namespace murlowen::platform
