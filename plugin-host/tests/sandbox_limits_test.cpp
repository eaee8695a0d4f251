// The limits every call runs under: the deadline through the watchdog, the
// memory budget (also on declared initial sizes), the guest's stacks, table
// growth, and a store that holds no more after hostile calls than after one.

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "plugin-host/sandbox/explain.h"
#include "plugin-host/sandbox/watchdog.h"
#include "plugin-host/tests/fixtures.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using sandbox::Answer;
using sandbox::Trap;
using sandbox::Value;
using Clock = std::chrono::steady_clock;

struct Call {
  Answer answer;
  sandbox::Limits limits;
  Clock::duration took{};
};

// One call as the runner makes it: a deadline, its watchdog, a fresh budget.
Call call(sandbox::Store& store, const sandbox::Module& module, std::string_view name,
          std::vector<Value> args = {}, Clock::duration limit = 60s) {
  sandbox::Bounds bounds;
  Clock::time_point start = Clock::now();
  bounds.deadline = start + limit;
  Call c;
  {
    sandbox::Watchdog watchdog(bounds.deadline);
    c.answer = store.call(module, name, args, bounds);
  }
  c.took = Clock::now() - start;
  c.limits = bounds.limits;
  return c;
}

void expect_hello_answers(sandbox::Store& store, const sandbox::Module& hello) {
  Call c = call(store, hello, "hello");
  ASSERT_TRUE(c.answer.ok) << c.answer.failure.message;
  ASSERT_EQ(c.answer.results.size(), 1u);
  EXPECT_EQ(c.answer.results[0].as_i32(), 42);
}

TEST(SandboxLimits, NormalCallsAnswerThroughTheRewrittenCode) {
  auto hello = host_test::fixture_module("hello-core");
  auto store = sandbox::engine().new_store();
  expect_hello_answers(*store, *hello);
  // A loop of 100,000 rounds spends fuel across many ticks and still answers.
  Call c = call(*store, *hello, "sum", {Value::i32(100000)});
  ASSERT_TRUE(c.answer.ok) << c.answer.failure.message;
  EXPECT_EQ(c.answer.results[0].as_i32(), static_cast<std::int32_t>(5000050000ull & 0xffffffff));
  // Quicksort through calls, recursion and leaf functions sorts all of them.
  auto sort = host_test::fixture_module("sort");
  c = call(*store, *sort, "sort", {Value::i32(20000)});
  ASSERT_TRUE(c.answer.ok) << c.answer.failure.message;
  EXPECT_EQ(c.answer.results[0].as_i32(), 1);
}

TEST(SandboxLimits, ASpinningLoopEndsAtItsDeadlineNotBefore) {
  auto spin = host_test::fixture_module("spin");
  auto hello = host_test::fixture_module("hello-core");
  auto store = sandbox::engine().new_store();
  Call c = call(*store, *spin, "hello", {}, 30ms);
  ASSERT_FALSE(c.answer.ok);
  EXPECT_EQ(c.answer.failure.kind, Trap::interrupt) << c.answer.failure.message;
  EXPECT_GE(c.took, 30ms);
  EXPECT_EQ(sandbox::explain("Spin", 5, c.answer.failure, c.limits.hit), "Spin ran out of time (5 s).");
  expect_hello_answers(*store, *hello);
}

TEST(SandboxLimits, ALoopOfWholeMemoryFillsMeetsItsDeadlineSoon) {
  auto fill = host_test::fixture_module("fill");
  auto store = sandbox::engine().new_store();
  // Long enough for the instance's memory to be made before the deadline.
  Call c = call(*store, *fill, "hello", {}, 300ms);
  ASSERT_FALSE(c.answer.ok);
  EXPECT_EQ(c.answer.failure.kind, Trap::interrupt) << c.answer.failure.message;
  // Were each fill one unit of fuel like any instruction, a thousand of them
  // (62 GB, seconds) would run between two looks at the clock.
  EXPECT_LT(c.took, 2s);
}

TEST(SandboxLimits, AnotherCallsWatchdogDoesNotEndACallBeforeItsOwnDeadline) {
  auto hello = host_test::fixture_module("hello-core");
  auto store = sandbox::engine().new_store();
  // The epoch moves on as another call's watchdog would move it.
  for (int i = 0; i < 3; ++i) sandbox::engine().advance_epoch();
  Call c = call(*store, *hello, "sum", {Value::i32(200000)});
  EXPECT_TRUE(c.answer.ok) << c.answer.failure.message;
}

TEST(SandboxLimits, MemoryOverTheBudgetFailsWithTheMemorySentence) {
  auto hello = host_test::fixture_module("hello-core");
  auto store = sandbox::engine().new_store();
  struct Row {
    const char* fixture;
    const char* name;
  };
  // bomb grows a page at a time; big declares 100 MiB before any code runs.
  for (Row row : {Row{"bomb", "Bomb"}, Row{"big", "Big"}}) {
    SCOPED_TRACE(row.fixture);
    auto module = host_test::fixture_module(row.fixture);
    Call c = call(*store, *module, "hello");
    ASSERT_FALSE(c.answer.ok);
    EXPECT_EQ(c.answer.failure.kind, Trap::memory);
    EXPECT_EQ(c.answer.failure.message, "memory above 64 MB");
    EXPECT_TRUE(c.limits.hit);
    EXPECT_LE(c.limits.used, sandbox::kMemoryBudget);
    EXPECT_EQ(sandbox::explain(row.name, 60, c.answer.failure, c.limits.hit),
              std::string(row.name) + " went over the memory limit (64 MB).");
    expect_hello_answers(*store, *hello);
  }
}

TEST(SandboxLimits, AHugeInitialMemoryIsRefusedBeforeAnythingIsAllocated) {
  auto big = host_test::fixture_module("big");
  auto store = sandbox::engine().new_store();
  std::size_t before = store->object_count();
  Call c = call(*store, *big, "hello");
  ASSERT_FALSE(c.answer.ok);
  EXPECT_EQ(c.answer.failure.kind, Trap::memory);
  EXPECT_EQ(c.limits.used, 0u);
  // Not even the module was built in the store, let alone a memory.
  EXPECT_EQ(store->object_count(), before);
}

TEST(SandboxLimits, TooDeepRecursionOverflowsTheStack) {
  auto hello = host_test::fixture_module("hello-core");
  auto store = sandbox::engine().new_store();
  // deep runs out of call stack, wide (2,000 locals a frame) of value stack.
  for (const char* fixture : {"deep", "wide"}) {
    SCOPED_TRACE(fixture);
    auto module = host_test::fixture_module(fixture);
    Call c = call(*store, *module, "hello");
    ASSERT_FALSE(c.answer.ok);
    EXPECT_EQ(c.answer.failure.kind, Trap::stack_overflow) << c.answer.failure.message;
    EXPECT_EQ(sandbox::explain("Deep", 60, c.answer.failure, c.limits.hit), "Deep overflowed the stack.");
    expect_hello_answers(*store, *hello);
  }
}

TEST(SandboxLimits, TheGuestStackHoldsAMebibyteOfFrames) {
  auto deep = host_test::fixture_module("deep");
  auto store = sandbox::engine().new_store();
  // 64 KiB of frames would end near 1,600 levels.
  Call c = call(*store, *deep, "depth", {Value::i32(10000)});
  ASSERT_TRUE(c.answer.ok) << c.answer.failure.message;
  EXPECT_EQ(c.answer.results[0].as_i32(), 10000);
}

TEST(SandboxLimits, TableGrowthPastTheClampFailsInsideTheGuest) {
  auto tables = host_test::fixture_module("tables");
  auto store = sandbox::engine().new_store();
  struct Row {
    std::int32_t grow;
    std::int32_t answer;
  };
  for (Row row : {Row{10, 1}, Row{200000, -1}, Row{sandbox::kMaxTableElements, -1},
                  Row{sandbox::kMaxTableElements - 1, 1}}) {
    SCOPED_TRACE(row.grow);
    Call c = call(*store, *tables, "grow", {Value::i32(row.grow)});
    ASSERT_TRUE(c.answer.ok) << c.answer.failure.message;
    EXPECT_EQ(c.answer.results[0].as_i32(), row.answer);
  }
}

TEST(SandboxLimits, HostileCallsLeaveNothingBehind) {
  auto hello = host_test::fixture_module("hello-core");
  std::vector<std::unique_ptr<sandbox::Module>> hostile;
  for (const char* f : {"spin", "bomb", "big", "deep", "wide"}) hostile.push_back(host_test::fixture_module(f));
  auto store = sandbox::engine().new_store();
  std::size_t threads = host_test::proc_entries("/proc/self/task");
  std::size_t fds = host_test::proc_entries("/proc/self/fd");
  auto round = [&] {
    for (auto& m : hostile) {
      Call c = call(*store, *m, "hello", {}, 2ms);
      EXPECT_FALSE(c.answer.ok);
    }
    expect_hello_answers(*store, *hello);
  };
  round();
  std::size_t after_one = store->object_count();
  for (int i = 0; i < 40; ++i) round();  // 200 hostile calls
  EXPECT_LE(store->object_count(), after_one);
  // Every call's watchdog thread ends once its call has.
  EXPECT_TRUE(test_support::wait_until([&] { return host_test::proc_entries("/proc/self/task") <= threads; }));
  EXPECT_EQ(host_test::proc_entries("/proc/self/fd"), fds);
}

}  // namespace
