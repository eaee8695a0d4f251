// The domain flusher: it sleeps until a visit arrives, lets a pause pass, and
// writes the whole burst once; visits recorded during the pause are not held
// up by it and are part of that one write.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/audit/domains.h"

namespace {

using namespace std::chrono_literals;
using namespace domains;

const SessionId kA = *SessionId::parse("3f2a0000-0000-4000-8000-00000000000a");

TEST(DomainFlusher, TenVisitsDuringThePauseAreWrittenOnce) {
  (void)take_pending();
  std::mutex mu;
  std::condition_variable cv;
  bool paused = false, resume = false;
  int writes = 0;
  Pending written;
  std::thread flusher([&] {
    flusher_turn(
        [&] {
          std::unique_lock<std::mutex> lock(mu);
          paused = true;
          cv.notify_all();
          cv.wait_for(lock, 30s, [&] { return resume; });
        },
        [&] {
          std::lock_guard<std::mutex> lock(mu);
          ++writes;
          written = take_pending();
        });
  });
  record_visit(kA, "example.com", Cause::Agent, false, 1000);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return paused; }));
    EXPECT_EQ(0, writes);
  }
  // The flusher holds no lock of the visits while it pauses.
  for (int i = 1; i < 10; ++i) record_visit(kA, "example.com", Cause::Page, false, 1000 + 100 * i);
  {
    std::lock_guard<std::mutex> lock(mu);
    resume = true;
  }
  cv.notify_all();
  flusher.join();
  EXPECT_EQ(1, writes);
  ASSERT_EQ(1u, written.size());
  const Visit& v = written.at(kA).at("example.com");
  EXPECT_EQ(10u, v.count);
  EXPECT_EQ(1000u, v.first);
  EXPECT_EQ(1900u, v.last);
  EXPECT_TRUE(take_pending().empty());
}

}  // namespace
