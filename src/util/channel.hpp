#pragma once
// Unbounded multi-producer, single-consumer channel. The channel closes when the last Sender is
// destroyed (or the Receiver goes away); a send never blocks and a send to a closed channel is
// silently dropped, because audio producers must never stall on a slow or finished consumer.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace murlowen::util {

namespace detail {
template <typename T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // The receiver is letting values gather (Receiver::gather_for): sends leave it asleep until
  // `gather_most` values wait.
  bool gathering = false;
  std::size_t gather_most = 0;

  bool closed_locked() const { return senders == 0 || !receiver_alive; }
};
}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      detach();
      core_ = other.core_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      detach();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // Returns false when the value was dropped because the channel is closed.
  bool send(T value) const {
    if (!core_) return false;
    bool wake = false;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
      wake = !core_->gathering || core_->queue.size() >= core_->gather_most;
    }
    if (wake) core_->ready.notify_one();
    return true;
  }

  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return !core_->receiver_alive;
  }

  // Drops this sender's share of the channel now, as destroying it would.
  void reset() { detach(); }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    attach();
  }
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    bool closed_now = false;
    {
      std::lock_guard lock(core_->mutex);
      closed_now = --core_->senders == 0;
    }
    if (closed_now) core_->ready.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until a value arrives; nothing once the channel is closed and drained.
  std::optional<T> recv() {
    if (!core_) return std::nullopt;
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return pop_locked();
  }

  // Waits at most `timeout`. `timed_out` tells a quiet channel from a closed one.
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout, bool* timed_out = nullptr) {
    if (timed_out) *timed_out = false;
    if (!core_) return std::nullopt;
    std::unique_lock lock(core_->mutex);
    bool ready = core_->ready.wait_for(
        lock, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (!ready) {
      if (timed_out) *timed_out = true;
      return std::nullopt;
    }
    return pop_locked();
  }

  // Lets up to `most` values gather for at most `pause` without waking for each of them (a
  // wake-up per audio block costs more than the block's work); returns early once `most` wait or
  // every sender is gone. What arrived is then read with try_recv.
  template <typename Rep, typename Period>
  void gather_for(std::chrono::duration<Rep, Period> pause, std::size_t most) {
    if (!core_ || pause <= pause.zero() || most == 0) return;
    std::unique_lock lock(core_->mutex);
    core_->gathering = true;
    core_->gather_most = most;
    core_->ready.wait_for(lock, pause,
                          [&] { return core_->senders == 0 || core_->queue.size() >= most; });
    core_->gathering = false;
  }

  // What the next moments bring, for a receiver that has just read a value: keeping up (nothing
  // else waits), up to `most` values gathered for at most `pause`; behind, nothing at once, so
  // a backlog is read one value at a time and never moved in one piece.
  template <typename Rep, typename Period>
  std::vector<T> gathered(std::chrono::duration<Rep, Period> pause, std::size_t most) {
    if (!core_) return {};
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->queue.empty()) return {};
    }
    gather_for(pause, most);
    std::vector<T> values;
    std::lock_guard lock(core_->mutex);
    while (values.size() < most) {
      auto value = pop_locked();
      if (!value) break;
      values.push_back(std::move(*value));
    }
    return values;
  }

  std::optional<T> try_recv() {
    if (!core_) return std::nullopt;
    std::lock_guard lock(core_->mutex);
    return pop_locked();
  }

  // True once every sender is gone and nothing is left to read.
  bool is_finished() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mutex);
    return core_->queue.empty() && core_->senders == 0;
  }

  void close() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      core_->queue.clear();
    }
    core_.reset();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  std::optional<T> pop_locked() {
    if (core_->queue.empty()) return std::nullopt;
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    return value;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace murlowen::util
