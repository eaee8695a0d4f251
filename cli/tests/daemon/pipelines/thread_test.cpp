// The pipeline thread's turns against a fake driver: a wake-up advances the
// pending runs at once and in order, a burst of wake-ups makes one turn, a
// run that asks for the task queue starts its step once, and the runs are
// saved every turn even without a wake-up.
#include "cli/daemon/pipelines/thread.h"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

struct FakeDriver {
  std::mutex mu;
  std::vector<std::string> pending;
  std::vector<std::string> log;
  std::set<std::string> queueing;
  std::atomic<int> queue_steps{0};

  pipelines::DriverOps ops() {
    pipelines::DriverOps o;
    o.take_pending = [this] {
      std::lock_guard<std::mutex> lock(mu);
      return std::exchange(pending, {});
    };
    o.advance = [this](const std::string& run) { log.push_back("advance " + run); };
    o.wants_queue = [this](const std::string& run) { return queueing.contains(run); };
    o.start_queue = [this] { ++queue_steps; };
    o.save_if_changed = [this] { log.push_back("save"); };
    return o;
  }
};

TEST(PipelineThread, AWakeUpAdvancesThePendingRunsAtOnce) {
  pipelines::WakeChannel wakes;
  FakeDriver driver;
  driver.pending = {"r2", "r1"};
  for (int i = 0; i < 3; ++i) wakes.send({});
  const auto began = std::chrono::steady_clock::now();
  pipelines::turn(wakes, driver.ops(), 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_EQ((std::vector<std::string>{"advance r2", "advance r1", "save"}), driver.log);
  EXPECT_FALSE(wakes.try_recv());  // the burst made one turn
  EXPECT_EQ(0, driver.queue_steps.load());
}

TEST(PipelineThread, WithoutAWakeUpTheRunsAreStillSaved) {
  pipelines::WakeChannel wakes;
  FakeDriver driver;
  pipelines::turn(wakes, driver.ops(), 10ms);
  pipelines::turn(wakes, driver.ops(), 10ms);
  EXPECT_EQ((std::vector<std::string>{"save", "save"}), driver.log);
}

TEST(PipelineThread, RunsThatAskForTheQueueStartOneStep) {
  pipelines::WakeChannel wakes;
  FakeDriver driver;
  driver.pending = {"a", "b", "c"};
  driver.queueing = {"a", "c"};
  wakes.send({});
  pipelines::turn(wakes, driver.ops(), 60s);
  EXPECT_TRUE(test_support::wait_until([&] { return driver.queue_steps.load() == 1; }));
  EXPECT_EQ(4u, driver.log.size());
  EXPECT_EQ("save", driver.log.back());
}

TEST(PipelineThread, WakeReachesTheProcessChannel) {
  pipelines::wake();
  EXPECT_TRUE(pipelines::wake_channel().try_recv());
}

}  // namespace
