#include "util/growing_pool.hpp"

#include <algorithm>

namespace murlowen::util {

GrowingPool::GrowingPool(std::size_t core, std::size_t max, std::chrono::milliseconds linger)
    : core_(std::max<std::size_t>(core, 1)),
      max_(std::max(max, std::max<std::size_t>(core, 1))),
      linger_(linger) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < core_; ++i) start_thread();
}

void GrowingPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  reap();
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size() && live_ < max_) start_thread();
  work_ready_.notify_one();
}

void GrowingPool::join() {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  drained_.wait(lock, [this] { return queue_.empty() && idle_ == live_; });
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

void GrowingPool::start_thread() {
  running_.emplace_back();
  const auto self = std::prev(running_.end());
  ++live_;
  // The handle is stored before the thread can reach the lock to hand it over.
  *self = std::thread([this, self] { work(self); });
}

void GrowingPool::work(Threads::iterator self) {
  std::unique_lock lock(mutex_);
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
