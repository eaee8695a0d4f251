#include "core/keyed_locks.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// One mutex per key while it is held; a thousand keys looked up one after
// another, each let go, leave one entry behind, not a thousand.
TEST(KeyedLocks, HeldKeysShareAMutexAndKeysLetGoDoNotPileUp) {
  KeyedLocks<std::string> locks;
  std::shared_ptr<std::mutex> a = locks.of("/p/a");
  EXPECT_EQ(a, locks.of("/p/a"));
  EXPECT_NE(a, locks.of("/p/b"));
  for (int i = 0; i < 1000; ++i) (void)locks.of("/p/" + std::to_string(i));
  EXPECT_EQ(2u, locks.size()) << "the held key and the last one";
  std::lock_guard<std::mutex> held(*a);
  EXPECT_EQ(a, locks.of("/p/a"));
}

}  // namespace
