/*
 * Reduces raw event records to changes of one remembered key state: feed interprets a record, set
 * drops repeats.
 */
#include "desktop_input/evdev_fn_decoder.hpp"

namespace murlowen::platform {

std::optional<bool> EvdevFnDecoder::feed(const input_event& event) {
  if (event.type == EV_SYN && event.code == SYN_DROPPED) {
    dropping_ = true;
    return std::nullopt;
  }
  if (dropping_) {
    if (event.type != EV_SYN || event.code != SYN_REPORT) return std::nullopt;
    dropping_ = false;
    // The SYN_REPORT ends the damaged frame, so the query now gives a settled state. A key held
    // throughout reports nothing; a lost release reports false.
    const std::optional<bool> now = query_ ? query_() : std::nullopt;
    return set(now.value_or(false));
  }
  if (event.type != EV_KEY || event.code != KEY_FN) return std::nullopt;
  if (event.value == 1) return set(true);
  if (event.value == 0) return set(false);
  return std::nullopt;
}

std::optional<bool> EvdevFnDecoder::set(bool down) {
  if (down == down_) return std::nullopt;
  down_ = down;
  return down;
}

}  // namespace murlowen::platform
