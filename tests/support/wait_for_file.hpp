#pragma once
// Waits up to 30 s for a file that a detached program writes: nothing else says when it has run.
#include <chrono>
#include <filesystem>
#include <thread>

namespace murlowen::testing {

inline bool wait_for_file(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace murlowen::testing
