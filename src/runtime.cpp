#include "runtime.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace murlowen {

namespace {

// However many requests wait at once, no pool holds more threads than this; later tasks queue.
constexpr std::size_t kMaxThreads = 64;

std::size_t async_thread_count() {
  if (const char* text = std::getenv("MURLOWEN_ASYNC_THREADS")) {
    std::size_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec == std::errc() && ptr == end && value > 0) return value;
  }
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(std::size_t async_threads, std::size_t blocking_threads)
    : async_pool_(async_threads, kMaxThreads), blocking_pool_(blocking_threads, kMaxThreads) {}

// Blocking work is few and long-lived (a stop waiting for encoders), so a small pool suffices.
Runtime::Runtime() : Runtime(async_thread_count(), 8) {}

}  // namespace murlowen
