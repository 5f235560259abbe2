/*
 * Keeps the events and the exit code under one mutex and announces changes through one condition
 * variable, so a command may emit on a pool thread while the test's thread waits. call() hands a
 * command to the table and blocks for its answer, while wait_until() and wait_for() block on the
 * event list. Readers get copies, which later events do not change.
 */
#include "support/recording_app.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>

namespace murlowen::testing {

// data_dir_ reads the path of temp_dir_, so temp_dir_ has to stay declared before it in the class:
// members are built in that order.
RecordingApp::RecordingApp(config::Settings settings)
    : temp_dir_(std::in_place), data_dir_(temp_dir_->path()), settings_(std::move(settings)) {}

RecordingApp::RecordingApp(std::optional<std::filesystem::path> data_dir, config::Settings settings)
    : data_dir_(std::move(data_dir)), settings_(std::move(settings)) {}

RecordingApp::RecordingApp(std::optional<std::filesystem::path> data_dir, config::Settings settings,
                           std::size_t async_threads)
    : data_dir_(std::move(data_dir)), settings_(std::move(settings)), runtime_(async_threads, 2) {}

util::Result<std::filesystem::path> RecordingApp::app_data_dir() const {
  if (!data_dir_) return util::Error("could not determine the application data folder");
  return *data_dir_;
}

void RecordingApp::emit(const std::string& event, const util::OrderedJson& payload) {
  // The hook runs before the lock is taken, so it may call events() without a deadlock, and no
  // waiter sees the event until the hook has returned.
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

commands::Outcome RecordingApp::call(const commands::CommandTable& table, const std::string& name,
                                     const util::Json& args, std::chrono::milliseconds timeout) {
  // Shared: an answer may still come after a time-out has ended the wait.
  auto promise = std::make_shared<std::promise<commands::Outcome>>();
  auto answer = promise->get_future();
  // The callback may run once at most, since a second set_value on the same promise throws.
  if (!table.dispatch(
          name, args, [promise](commands::Outcome o) { promise->set_value(std::move(o)); },
          *this)) {
    throw std::logic_error("unknown command " + name);
  }
  // The time-out starts when dispatch has returned; work done inside dispatch on this thread is
  // not bounded by it.
  if (answer.wait_for(timeout) != std::future_status::ready) {
    throw std::runtime_error("no answer from " + name);
  }
  return answer.get();
}

std::optional<int> RecordingApp::exit_code() const {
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
  // `ready` is tested before the first wait, so earlier events count. It runs with mutex_ held and
  // must use the list it is given: calling events() or exit_code() from it would lock the mutex
  // twice.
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
