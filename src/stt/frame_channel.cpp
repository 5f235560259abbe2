/*
 * Passes frames from a sender thread to a coroutine through a core both ends share, whose mutex
 * guards the queue, the alive flags and the waiter. A waiting receiver sleeps on a timer set to
 * its deadline. The sender changes the state first and then has that timer cancelled on the
 * executor, after which the receiver checks the state again.
 */
#include "stt/frame_channel.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace murlowen::stt {

namespace asio = boost::asio;

// An asio timer must not be touched from two threads at once, so the cancel is posted to the
// executor. wake_posted folds a burst of sends into one post, and the handler tests waiter again
// because the receiver may have left by then.
void detail::FrameChannelCore::wake_locked(const std::shared_ptr<FrameChannelCore>& self) {
  if (waiter == nullptr || wake_posted) return;
  wake_posted = true;
  asio::post(executor, [self] {
    std::lock_guard lock(self->mutex);
    self->wake_posted = false;
    if (self->waiter != nullptr) self->waiter->cancel();
  });
}

FrameSender& FrameSender::operator=(FrameSender&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}

bool FrameSender::send(Frame frame) {
  if (!core_) return false;
  std::lock_guard lock(core_->mutex);
  if (!core_->receiver_alive) return false;
  core_->queue.push_back(std::move(frame));
  core_->wake_locked(core_);
  return true;
}

bool FrameSender::is_closed() const {
  if (!core_) return true;
  std::lock_guard lock(core_->mutex);
  return !core_->receiver_alive;
}

void FrameSender::close() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    core_->sender_alive = false;
    core_->wake_locked(core_);
  }
  // Done after the lock is released: this may be the last reference, and the mutex must not be
  // destroyed while held.
  core_.reset();
}

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}

void FrameReceiver::close() {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    core_->receiver_alive = false;
    core_->queue.clear();
    core_->waiter = nullptr;
  }
  core_.reset();
}

asio::awaitable<FrameReceiver::Received> FrameReceiver::recv_until(
    std::chrono::steady_clock::time_point deadline) {
  if (!core_) co_return Received{Status::Closed, {}};
  auto core = core_;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Clears the waiter however this coroutine ends, also when its run time is torn down.
  struct WaiterGuard {
    std::shared_ptr<detail::FrameChannelCore> core;
    // The guard is declared after the timer and so runs before the timer is destroyed, leaving no
    // dangling pointer for a posted wake.
    ~WaiterGuard() {
      std::lock_guard lock(core->mutex);
      core->waiter = nullptr;
    }
  } guard{core};
  for (;;) {
    {
      std::lock_guard lock(core->mutex);
      core->waiter = nullptr;
      // Looked at before sender_alive and the deadline, so queued frames still come out after the
      // sender has closed or the deadline has passed.
      if (!core->queue.empty()) {
        Frame frame = std::move(core->queue.front());
        core->queue.pop_front();
        co_return Received{Status::Frame, std::move(frame)};
      }
      if (!core->sender_alive) co_return Received{Status::Closed, {}};
      if (std::chrono::steady_clock::now() >= deadline) co_return Received{Status::TimedOut, {}};
      // Set under the same lock as the checks above, so a send that follows them finds the waiter
      // and wakes it.
      core->waiter = &timer;
    }
    timer.expires_at(deadline);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

asio::awaitable<std::optional<Frame>> FrameReceiver::recv() {
  auto received = co_await recv_until(std::chrono::steady_clock::time_point::max());
  if (received.status != Status::Frame) co_return std::nullopt;
  co_return std::move(received.frame);
}

std::pair<FrameSender, FrameReceiver> frame_channel(asio::any_io_executor executor) {
  auto core = std::make_shared<detail::FrameChannelCore>(std::move(executor));
  return {FrameSender(core), FrameReceiver(core)};
}

}  // namespace murlowen::stt
