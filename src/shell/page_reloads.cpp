/*
 * With the default policy, deaths in a row give pauses of 500 ms, 1, 2, 4 and 8 s, then nothing.
 */
#include "shell/page_reloads.hpp"

#include <algorithm>

namespace murlowen::shell {

std::optional<std::chrono::milliseconds> PageReloads::on_death(Clock::time_point now) {
  if (now - started_ >= policy_.steady) deaths_ = 0;
  ++deaths_;
  if (deaths_ > policy_.max_reloads) return std::nullopt;
  return policy_.first_delay * (1u << std::min(deaths_ - 1, 16u));
}

}  // namespace murlowen::shell
