#pragma once
// A one-shot signal for coroutines of one single-threaded run time: set once, awaited by one
// waiter at a time, with a deadline.
#include <utility>  // before asio: its awaitable header needs std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace murlowen::stt {

class AsyncEvent {
 public:
  explicit AsyncEvent(boost::asio::any_io_executor ex) : timer_(std::move(ex)) {}

  void set() {
    set_ = true;
    timer_.cancel();
  }
  bool is_set() const { return set_; }

  // True once set; false when the deadline passed first.
  boost::asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point deadline) {
    while (!set_) {
      if (std::chrono::steady_clock::now() >= deadline) co_return false;
      timer_.expires_at(deadline);
      boost::system::error_code ec;
      co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    co_return true;
  }

 private:
  boost::asio::steady_timer timer_;
  bool set_ = false;
};

// A deadline `after` from now that never overflows the clock.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds after) {
  const auto now = std::chrono::steady_clock::now();
  if (after >= std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::time_point::max() - now)) {
    return std::chrono::steady_clock::time_point::max();
  }
  return now + after;
}

}  // namespace murlowen::stt
