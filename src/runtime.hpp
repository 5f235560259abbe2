#pragma once
// The application's async run time: a pool for the async commands and background tasks, and a
// separate blocking pool for work that waits on threads or files (stop_capture), and one thread
// for the tasks that must keep their order (the credential commands). Both grow while
// their threads are busy, so a command that waits on the network (a key check, a note) cannot
// keep a start, a stop or a report from running. Destruction waits for every task to end.
#include <cstddef>
#include <functional>

#include "util/growing_pool.hpp"

namespace murlowen {

class Runtime {
 public:
  // `async_threads` and `blocking_threads` are the threads each pool always keeps.
  Runtime(std::size_t async_threads, std::size_t blocking_threads);
  // max(2, cores) async threads, or the number in MURLOWEN_ASYNC_THREADS; 8 blocking threads.
  Runtime();
  ~Runtime() { join(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task) { async_pool_.post(std::move(task)); }
  void spawn_blocking(std::function<void()> task) { blocking_pool_.post(std::move(task)); }
  // One task after another in the order posted, on a thread of their own: a later task never
  // overtakes an earlier one, however long that one waits (a keyring prompt).
  void spawn_in_order(std::function<void()> task) { ordered_pool_.post(std::move(task)); }

  // Waits until every queued task has run.
  void join() {
    async_pool_.join();
    blocking_pool_.join();
    ordered_pool_.join();
  }

  std::size_t async_threads() const { return async_pool_.threads(); }

 private:
  util::GrowingPool async_pool_;
  util::GrowingPool blocking_pool_;
  util::GrowingPool ordered_pool_{1, 1};
};

}  // namespace murlowen
