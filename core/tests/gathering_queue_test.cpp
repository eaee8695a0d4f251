#include "core/gathering_queue.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Values sent from two threads while the receiver takes its batches: each
// arrives once, in each sender's order, and a value after a quiet spell is
// not lost to a receiver that had gone to sleep.
TEST(GatheringQueue, EveryValueArrivesOnceInItsSendersOrder) {
  GatheringQueue<int> queue(100000, 1ms);
  constexpr int kEach = 20000;
  std::vector<int> got;
  std::atomic<std::size_t> received{0};
  std::thread receiver([&] {
    while (static_cast<int>(got.size()) < 2 * kEach + 1) {
      std::deque<int> batch = queue.take();
      if (batch.empty()) return;
      got.insert(got.end(), batch.begin(), batch.end());
      received.store(got.size());
      received.notify_all();
    }
  });
  std::thread a([&] {
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(queue.push(i));
  });
  std::thread b([&] {
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(queue.push(kEach + i));
  });
  a.join();
  b.join();
  // Once the receiver has had the others, the last comes alone, to a
  // receiver that waits for it.
  for (std::size_t seen = received.load(); seen < 2 * kEach; seen = received.load()) received.wait(seen);
  EXPECT_TRUE(queue.push(-1));
  receiver.join();
  ASSERT_EQ(static_cast<std::size_t>(2 * kEach + 1), got.size());
  int next_a = 0, next_b = kEach;
  for (int v : got) {
    if (v == -1) continue;
    if (v < kEach) {
      EXPECT_EQ(next_a++, v);
    } else {
      EXPECT_EQ(next_b++, v);
    }
  }
  EXPECT_EQ(kEach, next_a);
  EXPECT_EQ(2 * kEach, next_b);
}

TEST(GatheringQueue, ValuesBeyondTheRoomAreRefusedAndCloseEndsAWaitingTake) {
  GatheringQueue<int> queue(3, 1ms);
  EXPECT_TRUE(queue.push(1));
  EXPECT_TRUE(queue.push(2));
  EXPECT_TRUE(queue.push(3));
  EXPECT_FALSE(queue.push(4)) << "a full queue refuses rather than waits";
  EXPECT_EQ((std::deque<int>{1, 2, 3}), queue.take());
  EXPECT_TRUE(queue.push(5)) << "taking makes room";
  EXPECT_EQ((std::deque<int>{5}), queue.take());

  std::deque<int> last{0};
  std::thread receiver([&] { last = queue.take(); });
  queue.close();
  receiver.join();
  EXPECT_TRUE(last.empty());
  EXPECT_FALSE(queue.push(6));
}

}  // namespace
