#pragma once
// One PulseAudio threaded main loop: its thread runs the server's callbacks with the loop's lock
// held; other threads take the lock (LoopLock) to use the server and wait for a callback's signal
// instead of polling. Timers run their callback on the loop's thread.
#include <pulse/mainloop-api.h>
#include <pulse/thread-mainloop.h>

#include <chrono>

#include "util/result.hpp"

namespace murlowen::platform::pulse {

class Loop {
 public:
  Loop() = default;
  // Stops the loop's thread (no callback runs after this) and frees the loop; whatever uses it
  // must have been released by the owner first.
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Creates and starts the loop's thread.
  util::Result<void> start();
  // Stops the loop's thread: no callback runs after this. Called without the lock.
  void stop();
  bool running() const { return loop_ != nullptr; }

  pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_); }
  void lock() { pa_threaded_mainloop_lock(loop_); }
  void unlock() { pa_threaded_mainloop_unlock(loop_); }
  // With the lock held, off the loop's thread: sleeps until a callback calls signal().
  void wait() { pa_threaded_mainloop_wait(loop_); }
  // On the loop's thread: wakes every wait().
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // With the lock held: calls `callback` on the loop's thread after `delay` (it must free the
  // event, or be cancelled with cancel()).
  pa_time_event* after(std::chrono::milliseconds delay, pa_time_event_cb_t callback,
                       void* userdata);
  // Frees a pending timer and empties `event`.
  void cancel(pa_time_event*& event);

 private:
  pa_threaded_mainloop* loop_ = nullptr;
};

// Holds a loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(Loop& loop) : loop_(loop) { loop_.lock(); }
  ~LoopLock() { loop_.unlock(); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  Loop& loop_;
};

// The waits of one call with the lock held, all within one time limit: a timer on the loop wakes
// them when the limit has passed.
class LimitedWait {
 public:
  LimitedWait(Loop& loop, std::chrono::milliseconds limit);
  ~LimitedWait() { loop_.cancel(timer_); }
  LimitedWait(const LimitedWait&) = delete;
  LimitedWait& operator=(const LimitedWait&) = delete;

  // Sleeps until a callback signals a change; false, without sleeping, once the limit has passed.
  bool wait();

 private:
  static void on_limit(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* userdata);

  Loop& loop_;
  pa_time_event* timer_ = nullptr;
  bool passed_ = false;
};

}  // namespace murlowen::platform::pulse
