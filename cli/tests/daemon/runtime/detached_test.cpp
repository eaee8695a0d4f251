// Detached daemon threads: named, and with the stack size asked for.
#include "cli/daemon/runtime/detached.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::size_t> stack;
  std::string name;
};

// Starts a thread with `stack_bytes` and waits for what it saw of itself.
void run_and_look(Seen& seen, std::size_t stack_bytes) {
  Status started = vorod::start_detached(
      "look-around",
      [&seen] {
        pthread_attr_t attr;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &size);
          pthread_attr_destroy(&attr);
        }
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        std::lock_guard lock(seen.mutex);
        seen.stack = size;
        seen.name = name;
        seen.changed.notify_all();
      },
      stack_bytes);
  ASSERT_TRUE(started) << started.error().text();
  std::unique_lock lock(seen.mutex);
  ASSERT_TRUE(seen.changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen.stack.has_value(); }));
}

TEST(StartDetached, GivesTheStackAskedFor) {
  Seen small;
  run_and_look(small, 64 * 1024);
  EXPECT_EQ(small.name, "look-around");
  // The system may round up to whole pages and keep its guard page beside it.
  EXPECT_GE(*small.stack, 64u * 1024);
  EXPECT_LT(*small.stack, 256u * 1024);
  Seen usual;
  run_and_look(usual, 0);
  EXPECT_EQ(usual.name, "look-around");
  EXPECT_GT(*usual.stack, *small.stack);
}

}  // namespace
