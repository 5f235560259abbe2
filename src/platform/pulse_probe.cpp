/*
 * Asks the audio server for the names of its default sink and source, then for the details of
 * each, on a private main loop that probe_server turns on the calling thread. The callbacks write
 * into one Query on that function's stack, and the loop reads it to choose the next request.
 * Callbacks run only while the loop is dispatched, so Query needs no lock. The device requests
 * have to follow the server's answer, because they are made by the names it gave.
 */
#include "platform/pulse_probe.hpp"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <memory>

namespace murlowen::platform::pulse {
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
  bool have_server = false;
  std::string sink_name;
  std::string source_name;
  int pending = 0;  // sink and source answers still to come
  ServerFacts facts;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  // A list callback comes once per entry with eol 0, then once more with a nonzero eol at the end
  // or on an error. Counting down only here takes exactly one off `pending` for each request.
  if (eol != 0) {
    --q->pending;
    return;
  }
  if (info == nullptr) return;
  SinkFacts sink;
  sink.name = info->name ? info->name : "";
  sink.description = info->description ? info->description : sink.name;
  sink.monitor_source = info->monitor_source_name ? info->monitor_source_name : "";
  q->facts.default_sink = std::move(sink);
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  if (eol != 0) {
    --q->pending;
    return;
  }
  if (info == nullptr) return;
  SourceFacts source;
  source.name = info->name ? info->name : "";
  source.rate = info->sample_spec.rate;
  source.channels = info->sample_spec.channels;
  // An ordinary input has PA_INVALID_INDEX here; a monitor carries the index of the sink it
  // listens to.
  source.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  q->facts.default_source = std::move(source);
}

void on_server(pa_context*, const pa_server_info* info, void* userdata) {
  auto* q = static_cast<Query*>(userdata);
  q->have_server = true;
  if (info == nullptr) return;
  if (info->default_sink_name) q->sink_name = info->default_sink_name;
  if (info->default_source_name) q->source_name = info->default_source_name;
}

ServerFacts failed(std::string text, bool denied = false) {
  ServerFacts facts;
  facts.failure = std::move(text);
  facts.access_denied = denied;
  return facts;
}

}  // namespace

ServerFacts probe_server(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
  if (!loop) return failed("cannot create an audio main loop");
  // Declared after the loop so that it is destroyed first: the context works through the loop's
  // API.
  std::unique_ptr<pa_context, ContextDeleter> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), "Murlowen"));
  if (!context) return failed("cannot create an audio server context");
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return failed(pa_strerror(pa_context_errno(context.get())));
  }

  Query query;
  bool asked_server = false;
  bool asked_devices = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const pa_context_state_t state = pa_context_get_state(context.get());
    if (!PA_CONTEXT_IS_GOOD(state)) {
      const int error = pa_context_errno(context.get());
      return failed(pa_strerror(error), error == PA_ERR_ACCESS || error == PA_ERR_AUTHKEY);
    }
    if (state == PA_CONTEXT_READY) {
      if (!asked_server) {
        asked_server = true;
        pa_operation* op = pa_context_get_server_info(context.get(), on_server, &query);
        if (op == nullptr) return failed(pa_strerror(pa_context_errno(context.get())));
        pa_operation_unref(op);
      }
      if (query.have_server && !asked_devices) {
        asked_devices = true;
        if (!query.sink_name.empty()) {
          if (pa_operation* op = pa_context_get_sink_info_by_name(
                  context.get(), query.sink_name.c_str(), on_sink, &query)) {
            // on_sink cannot run before the next dispatch, so counting after the request is in
            // time. With both names known, `pending` goes from 0 to 2 and the two end marks bring
            // it back to 0.
            ++query.pending;
            pa_operation_unref(op);
          }
        }
        if (!query.source_name.empty()) {
          if (pa_operation* op = pa_context_get_source_info_by_name(
                  context.get(), query.source_name.c_str(), on_source, &query)) {
            ++query.pending;
            pa_operation_unref(op);
          }
        }
      }
      // Without any default name nothing was requested, `pending` is still 0 and the facts return
      // at once with both devices unset.
      if (asked_devices && query.pending == 0) return query.facts;
    }
    // Wake at least every 50 ms so the deadline holds even when the server says nothing.
    if (pa_mainloop_prepare(loop.get(), 50'000) < 0 || pa_mainloop_poll(loop.get()) < 0 ||
        pa_mainloop_dispatch(loop.get()) < 0) {
      return failed("audio main loop failed");
    }
  }
  return failed("the audio server did not answer in time");
}

}  // namespace murlowen::platform::pulse
