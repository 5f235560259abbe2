#pragma once
// A pool of threads that grows when its work blocks: `core` threads are always there, and a task
// posted while every thread is busy gets a new one, up to `max`; a thread beyond the core ends
// after `linger` without work. Tasks that wait on the network or on other threads therefore
// cannot keep a later task from starting. When the system refuses a new thread, the task waits
// for one of the threads there are. Destruction runs what is queued, then joins.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace murlowen::util {

class GrowingPool {
 public:
  GrowingPool(std::size_t core, std::size_t max,
              std::chrono::milliseconds linger = std::chrono::seconds(30));
  ~GrowingPool() { join(); }
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  // Queues the task; after join() it is dropped.
  void post(std::function<void()> task);
  // Waits until every queued task has run (tasks may queue more meanwhile), then ends the threads.
  void join();

  // Threads alive now (for tests and benchmarks).
  std::size_t threads() const;

 private:
  using Threads = std::list<std::thread>;
  // With the lock held; false when the system refuses a thread. A thread is counted as live
  // only once it runs, so join() never waits for one that was never made.
  bool start_thread();
  void work(Threads::iterator self);
  void reap();  // joins threads that have ended; with the lock held

  const std::size_t core_;
  const std::size_t max_;
  const std::chrono::milliseconds linger_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable drained_;
  std::deque<std::function<void()>> queue_;
  Threads running_;
  Threads ended_;
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;  // made, not yet running
  std::size_t live_ = 0;
  bool stopping_ = false;
};

}  // namespace murlowen::util
