#pragma once
// A thread that returns a value: its result, or the fact that it died with an exception, is
// handed to whoever joins it. Destruction joins, so no thread outlives its owner.
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace murlowen::capture {

template <typename T>
class WorkerThread {
 public:
  WorkerThread() = default;
  explicit WorkerThread(std::function<T()> body)
      : thread_([this, body = std::move(body)] {
          try {
            result_.emplace(body());
          } catch (...) {
            panicked_ = true;
          }
        }) {}
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread() {
    if (thread_.joinable()) thread_.join();
  }

  // Waits for the thread. Nothing when it died with an exception.
  std::optional<T> join() {
    if (thread_.joinable()) thread_.join();
    if (panicked_ || !result_) return std::nullopt;
    return std::move(*result_);
  }

 private:
  std::optional<T> result_;
  bool panicked_ = false;
  std::thread thread_;  // last: starts after the fields it writes exist
};

}  // namespace murlowen::capture
