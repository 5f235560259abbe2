#pragma once
// Waits for a state another thread or process brings about, polling with a generous deadline so
// a loaded machine passes too.
#include <chrono>
#include <functional>
#include <thread>

namespace murlowen::testing {

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace murlowen::testing
