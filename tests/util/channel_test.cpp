/*
 * Checks the channel's promises with real threads: no value is lost or doubled, each sender's
 * order holds, and the end is seen only after the last sender has gone and the queue is empty.
 * Since every copy of a sender keeps the channel open, the tests reset or move away their own `tx`
 * before they receive to the end; otherwise the last recv() would block forever.
 */
#include "util/channel.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <thread>
#include <vector>

namespace murlowen::util {
namespace {

TEST(Channel, ManyConcurrentSendersLoseNothingAndCloseOnce) {
  constexpr int kSenders = 16;
  constexpr int kPerSender = 5000;
  auto [tx, rx] = channel<int>();
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([sender = tx, s] {
      // Each sender has its own range: sender 3 sends 15000 to 19999. Together they cover 0 to
      // 79999 once each, so the size, the set and its two ends below prove that nothing is missing
      // or doubled.
      for (int i = 0; i < kPerSender; ++i) sender.send(s * kPerSender + i);
    });
  }
  tx.reset();  // only the threads' copies keep the channel open now

  std::vector<int> seen;
  int closes = 0;
  while (true) {
    auto v = rx.recv();
    if (!v) {
      ++closes;
      // A closed channel stays closed.
      EXPECT_FALSE(rx.recv().has_value());
      ++closes;
      break;
    }
    seen.push_back(*v);
  }
  for (auto& t : threads) t.join();
  // One for the empty answer that ended the loop and one for the repeated call after it.
  EXPECT_EQ(closes, 2);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kSenders * kPerSender));
  std::set<int> unique(seen.begin(), seen.end());
  EXPECT_EQ(unique.size(), seen.size());
  EXPECT_EQ(*unique.begin(), 0);
  EXPECT_EQ(*unique.rbegin(), kSenders * kPerSender - 1);
}

TEST(Channel, PerSenderOrderIsKept) {
  auto [tx, rx] = channel<int>();
  std::thread a([s = tx] {
    for (int i = 0; i < 1000; ++i) s.send(i);
  });
  tx.reset();
  // One below the first value, so that the first check expects 0.
  int last = -1;
  while (auto v = rx.recv()) {
    EXPECT_EQ(*v, last + 1);
    last = *v;
  }
  a.join();
  EXPECT_EQ(last, 999);
}

TEST(Channel, SendToClosedReceiverIsDroppedWithoutBlocking) {
  auto [tx, rx] = channel<std::vector<float>>();
  EXPECT_TRUE(tx.send({1.0f}));
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send({2.0f}));
}

TEST(Channel, ReceiverDrainsQueuedValuesAfterLastSenderLeaves) {
  auto [tx, rx] = channel<std::string>();
  tx.send("a");
  tx.send("b");
  tx.reset();
  // All senders are gone, but two values still wait: finished means closed and drained.
  EXPECT_FALSE(rx.is_finished());
  EXPECT_EQ(rx.recv(), "a");
  EXPECT_EQ(rx.recv(), "b");
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_TRUE(rx.is_finished());
}

TEST(Channel, TimedReceiveTellsQuietFromClosed) {
  auto [tx, rx] = channel<int>();
  bool timed_out = false;
  EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(20), &timed_out).has_value());
  EXPECT_TRUE(timed_out);
  // The copy alone must keep the channel open after `tx` is reset.
  Sender<int> copy = tx;
  tx.reset();
  copy.send(7);
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(20), &timed_out), 7);
  copy.reset();
  // Closed, so this has to return without a timeout; the flag was true after the first call and
  // must read false now.
  EXPECT_FALSE(rx.recv_for(std::chrono::seconds(5), &timed_out).has_value());
  EXPECT_FALSE(timed_out);
}

TEST(Channel, BlockedReceiverWakesWhenLastSenderGoes) {
  auto [tx, rx] = channel<int>();
  std::thread closer([sender = std::move(tx)]() mutable {
    // Gives the main thread time to block in recv() before the sender goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sender.reset();
  });
  EXPECT_FALSE(rx.recv().has_value());
  closer.join();
}

// A gathering receiver sleeps through the sends (for up to an hour here), wakes as soon as the
// last sender leaves, and then finds every value in order.
TEST(Channel, GatheringEndsWhenTheLastSenderGoesAndKeepsEveryValue) {
  auto [tx, rx] = channel<int>();
  std::thread sender([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) tx.send(i);
    tx.reset();
  });
  std::vector<int> seen;
  auto first = rx.recv();
  ASSERT_TRUE(first.has_value());
  seen.push_back(*first);
  // Only 1000 values are sent, fewer than the 2000 given here, so it is the sender's leaving that
  // ends the wait.
  rx.gather_for(std::chrono::hours(1), 2000);
  while (auto more = rx.try_recv()) seen.push_back(*more);
  EXPECT_FALSE(rx.recv().has_value());
  sender.join();
  std::vector<int> expected(1000);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace murlowen::util
