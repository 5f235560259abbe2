#pragma once
// Threads that run to their own end while their starter goes on (a dictation's announcing and
// finishing threads). Finished ones are joined whenever a new one starts; destroying the set
// waits for every one, so none outlives what it works on.
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace murlowen::util {

class ThreadSet {
 public:
  ThreadSet() = default;
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;
  ~ThreadSet() { join_all(); }

  // Runs `body` on a new thread. Throws std::system_error when no thread can be created.
  template <typename F>
  void spawn(F&& body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([done, body = std::forward<F>(body)]() mutable {
      {
        auto run = std::move(body);  // its captures are gone before the thread counts as done
        run();
      }
      done->store(true);
    });
    std::vector<Entry> finished;
    {
      std::lock_guard lock(mutex_);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->done->load()) {
          finished.push_back(std::move(*it));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
      entries_.push_back(Entry{std::move(thread), std::move(done)});
    }
    for (auto& entry : finished) entry.thread.join();
  }

  // Waits for every thread, including ones started while waiting.
  void join_all() {
    for (;;) {
      std::vector<Entry> entries;
      {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
      }
      if (entries.empty()) return;
      for (auto& entry : entries) entry.thread.join();
    }
  }

  // Threads started and not yet joined (finished or not).
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace murlowen::util
