/*
 * Runs a PulseAudio threaded main loop and bounds blocking waits on it: a one-shot timer sets a
 * flag and signals, so a sleeper wakes even if the server stays silent.
 */
#include "platform/pulse_loop.hpp"

#include <pulse/timeval.h>

namespace murlowen::platform::pulse {

Loop::~Loop() {
  stop();
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

util::Result<void> Loop::start() {
  if (loop_ != nullptr) return util::make_error("the audio main loop was already started");
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) return util::make_error("cannot create an audio main loop");
  if (pa_threaded_mainloop_start(loop_) < 0) {
    return util::make_error("cannot start the audio main loop");
  }
  return {};
}

void Loop::stop() {
  // loop_ stays set, so timers can still be cancelled after the thread has ended.
  if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
}

pa_time_event* Loop::after(std::chrono::milliseconds delay, pa_time_event_cb_t callback,
                           void* userdata) {
  timeval when{};
  pa_gettimeofday(&when);
  // time_new takes an absolute time, so the delay is added to now: 100 ms adds 100000 µs.
  pa_timeval_add(&when, static_cast<pa_usec_t>(
                            std::chrono::duration_cast<std::chrono::microseconds>(delay).count()));
  return api()->time_new(api(), &when, callback, userdata);
}

void Loop::cancel(pa_time_event*& event) {
  if (event == nullptr) return;
  api()->time_free(event);
  event = nullptr;
}

LimitedWait::LimitedWait(Loop& loop, std::chrono::milliseconds limit) : loop_(loop) {
  timer_ = loop_.after(limit, &LimitedWait::on_limit, this);
}

bool LimitedWait::wait() {
  if (passed_) return false;
  loop_.wait();
  // Also true when the limit ended this sleep: the caller checks its state once more, and the next
  // call returns false.
  return true;
}

void LimitedWait::on_limit(pa_mainloop_api* api, pa_time_event* event, const timeval*,
                           void* userdata) {
  auto* self = static_cast<LimitedWait*>(userdata);
  api->time_free(event);
  // Emptied so that the destructor's cancel() does not free the event again.
  self->timer_ = nullptr;
  self->passed_ = true;
  self->loop_.signal();
}

}  // namespace murlowen::platform::pulse
