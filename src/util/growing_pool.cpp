#include "util/growing_pool.hpp"

#include <algorithm>
#include <system_error>

namespace murlowen::util {

GrowingPool::GrowingPool(std::size_t core, std::size_t max, std::chrono::milliseconds linger)
    : core_(std::max<std::size_t>(core, 1)),
      max_(std::max(max, std::max<std::size_t>(core, 1))),
      linger_(linger) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < core_; ++i) {
    // Fewer core threads than asked still run every task; none cannot.
    if (!start_thread() && running_.empty()) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "no thread could be started for the pool");
    }
  }
}

void GrowingPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  reap();
  queue_.push_back(std::move(task));
  // A thread the system refuses leaves the task queued for one that runs already.
  if (idle_ + starting_ < queue_.size() && live_ + starting_ < max_) start_thread();
  work_ready_.notify_one();
}

void GrowingPool::join() {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  drained_.wait(lock, [this] { return queue_.empty() && starting_ == 0 && idle_ == live_; });
  stopping_ = true;
  work_ready_.notify_all();
  Threads threads;
  threads.splice(threads.end(), running_);
  threads.splice(threads.end(), ended_);
  lock.unlock();
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

std::size_t GrowingPool::threads() const {
  std::lock_guard lock(mutex_);
  return live_;
}

bool GrowingPool::start_thread() {
  running_.emplace_back();
  const auto self = std::prev(running_.end());
  try {
    // The handle is stored before the thread can reach the lock to hand it over.
    *self = std::thread([this, self] { work(self); });
  } catch (const std::system_error&) {
    running_.erase(self);
    return false;
  }
  ++starting_;
  return true;
}

void GrowingPool::work(Threads::iterator self) {
  std::unique_lock lock(mutex_);
  --starting_;
  ++live_;
  for (;;) {
    ++idle_;
    drained_.notify_all();
    const bool woken =
        work_ready_.wait_for(lock, linger_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // what the task holds goes before the pool looks idle
      lock.lock();
      continue;
    }
    if (stopping_) return;  // join() holds every handle
    if (!woken && live_ > core_) break;
  }
  --live_;
  ended_.splice(ended_.end(), running_, self);
  drained_.notify_all();
}

void GrowingPool::reap() {
  // A thread in `ended_` has given up the lock for good: it is about to return.
  for (auto& thread : ended_) thread.join();
  ended_.clear();
}

}  // namespace murlowen::util
