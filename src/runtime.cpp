#include "runtime.hpp"

#include <algorithm>
#include <thread>

namespace murlowen {

namespace {
std::size_t async_thread_count() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}
}  // namespace

// Blocking work is few and long-lived (a stop waiting for encoders), so a small fixed pool of
// its own suffices.
Runtime::Runtime() : Runtime(async_thread_count(), 8) {}

}  // namespace murlowen
