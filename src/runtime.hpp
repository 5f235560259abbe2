#pragma once
// The application's async run time: a multi-threaded pool for the async commands and background
// tasks, and a separate blocking pool for work that waits on threads or files (stop_capture) so
// that it never starves the async pool. Destruction waits for every task to end.
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <functional>

namespace murlowen {

class Runtime {
 public:
  Runtime(std::size_t async_threads, std::size_t blocking_threads)
      : async_pool_(async_threads), blocking_pool_(blocking_threads) {}
  Runtime();
  ~Runtime() { join(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task) { boost::asio::post(async_pool_, std::move(task)); }
  void spawn_blocking(std::function<void()> task) {
    boost::asio::post(blocking_pool_, std::move(task));
  }

  // Waits until every queued task has run.
  void join() {
    async_pool_.join();
    blocking_pool_.join();
  }

  boost::asio::thread_pool& async_pool() { return async_pool_; }
  boost::asio::thread_pool& blocking_pool() { return blocking_pool_; }

 private:
  boost::asio::thread_pool async_pool_;
  boost::asio::thread_pool blocking_pool_;
};

}  // namespace murlowen
