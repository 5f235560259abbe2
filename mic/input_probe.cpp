/*
 * Asks a running PulseAudio server for its default source on a private main loop, driven by the
 * calling thread until an answer or the deadline. Two queries are chained: the server reply stores
 * the source's name in the shared Query, the loop then asks for that source, and the end of that
 * reply lets it return the format. The callbacks run while the loop dispatches, on that same
 * thread, so Query needs no lock.
 */
#include "input_probe.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <memory>
#include <string>

namespace murlowen::mic {
namespace {

struct MainloopDeleter {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};

struct Query {
  bool done = false;
  bool have_source_name = false;
  std::string source_name;
  InputFormat format;
};

// Called with eol 0 for a source, then once more with eol above zero at the end of the list, or
// below zero on an error. Either ends the wait; after an error the rate is still 0.0.
void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (eol != 0) {
    q->done = true;
    return;
  }
  // A monitor of an output is not a microphone: recording it would pass the computer's own sound
  // off as the user's voice.
  if (info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) {
    q->format.rate = static_cast<double>(info->sample_spec.rate);
    q->format.channels = info->sample_spec.channels;
  }
}

void on_server(pa_context*, const pa_server_info* info, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  // Set even when the reply names no source, so the loop can give up at once instead of waiting
  // for the deadline.
  q->have_source_name = true;
  if (info != nullptr && info->default_source_name != nullptr) {
    q->source_name = info->default_source_name;
  }
}

}  // namespace

InputFormat probe_default_input(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
  if (!loop) return {};
  // Declared after the loop so that it is destroyed first: disconnecting still uses the loop's
  // API.
  std::unique_ptr<pa_context, ContextDeleter> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "murlowen-mic"));
  if (!context) return {};
  bool answered = false;
  // No usable input; before the server answered, the reason it did not.
  const auto unusable = [&] {
    InputFormat none;
    if (!answered) {
      const int error = pa_context_errno(context.get());
      none.no_server = error != PA_OK ? pa_strerror(error) : "no answer in time";
    }
    return none;
  };
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return unusable();
  }

  Query query;
  bool asked_server = false;
  bool asked_source = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const pa_context_state_t state = pa_context_get_state(context.get());
    if (!PA_CONTEXT_IS_GOOD(state)) return unusable();
    if (state == PA_CONTEXT_READY) {
      // From here on a failure leaves no_server empty, since a server did answer.
      answered = true;
      if (!asked_server) {
        // The loop passes here many times while a reply is pending; the flag lets the request go
        // out once.
        asked_server = true;
        if (pa_operation* op = pa_context_get_server_info(context.get(), on_server, &query)) {
          // Drops only our reference; the request stays pending and its callback still comes.
          pa_operation_unref(op);
        } else {
          return unusable();
        }
      }
      if (query.have_source_name && !asked_source) {
        if (query.source_name.empty()) return unusable();
        asked_source = true;
        if (pa_operation* op = pa_context_get_source_info_by_name(
                context.get(), query.source_name.c_str(), on_source, &query)) {
          pa_operation_unref(op);
        } else {
          return unusable();
        }
      }
      if (query.done) return query.format;
    }
    // Wake at least every 50 ms so the deadline is honoured even when the server says nothing.
    if (pa_mainloop_prepare(loop.get(), 50'000) < 0 || pa_mainloop_poll(loop.get()) < 0 ||
        pa_mainloop_dispatch(loop.get()) < 0) {
      return unusable();
    }
  }
  return unusable();
}

}  // namespace murlowen::mic
