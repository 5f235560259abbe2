#include "support/recording_app.hpp"

#include <algorithm>

namespace murlowen::testing {

RecordingApp::RecordingApp(config::Settings settings) : settings_(std::move(settings)) {}

void RecordingApp::emit(const std::string& event, const util::OrderedJson& payload) {
  if (on_emit) on_emit({event, payload});
  {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
  }
  changed_.notify_all();
}

void RecordingApp::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  changed_.notify_all();
}

int RecordingApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

std::vector<RecordedEvent> RecordingApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingApp::events_named(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
               [&](const RecordedEvent& e) { return e.name == name; });
  return out;
}

bool RecordingApp::wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& ready,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ready(events_); });
}

bool RecordingApp::wait_for(const std::string& name, std::size_t count,
                            std::chrono::milliseconds timeout) const {
  return wait_until(
      [&](const std::vector<RecordedEvent>& events) {
        return static_cast<std::size_t>(std::count_if(
                   events.begin(), events.end(), [&](const auto& e) { return e.name == name; })) >=
               count;
      },
      timeout);
}

}  // namespace murlowen::testing
