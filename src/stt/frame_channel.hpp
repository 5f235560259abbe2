#pragma once
// The unbounded channel from the audio pump (a plain thread) to the session loop (a coroutine on
// the session's run time). The receiver waits on the run time's timers, so a wait for a frame
// never blocks the run time and can be bounded by a deadline.
#include <utility>  // before asio: its awaitable header needs std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "stt/frame.hpp"

namespace murlowen::stt {

namespace detail {
struct FrameChannelCore {
  explicit FrameChannelCore(boost::asio::any_io_executor ex) : executor(std::move(ex)) {}
  boost::asio::any_io_executor executor;
  std::mutex mutex;
  std::deque<Frame> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
  bool wake_posted = false;
  boost::asio::steady_timer* waiter = nullptr;  // the receiver's timer while it waits

  // Called with the mutex held; wakes a waiting receiver from its own run time.
  void wake_locked(const std::shared_ptr<FrameChannelCore>& self);
};
}  // namespace detail

class FrameSender {
 public:
  FrameSender() = default;
  FrameSender(FrameSender&&) noexcept = default;
  FrameSender& operator=(FrameSender&& other) noexcept;
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;
  ~FrameSender() { close(); }

  // False when the receiver is gone.
  bool send(Frame frame);
  bool is_closed() const;
  void close();

 private:
  friend std::pair<FrameSender, class FrameReceiver> frame_channel(
      boost::asio::any_io_executor executor);
  explicit FrameSender(std::shared_ptr<detail::FrameChannelCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::FrameChannelCore> core_;
};

class FrameReceiver {
 public:
  enum class Status { Frame, Closed, TimedOut };
  struct Received {
    Status status;
    Frame frame;
  };

  FrameReceiver() = default;
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&& other) noexcept;
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;
  ~FrameReceiver() { close(); }

  // The next frame, or Closed once the sender is gone and the queue is empty, or TimedOut at
  // the deadline. Must run on the channel's executor.
  boost::asio::awaitable<Received> recv_until(std::chrono::steady_clock::time_point deadline);
  boost::asio::awaitable<std::optional<Frame>> recv();

  // Drops queued frames; the sender's next send fails.
  void close();

 private:
  friend std::pair<FrameSender, FrameReceiver> frame_channel(boost::asio::any_io_executor executor);
  explicit FrameReceiver(std::shared_ptr<detail::FrameChannelCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::FrameChannelCore> core_;
};

std::pair<FrameSender, FrameReceiver> frame_channel(boost::asio::any_io_executor executor);

}  // namespace murlowen::stt
