// Calls through a Plugin: every hostile call ends in its one sentence with
// the whole error in the log, the host goes on, and a fifth call at once is
// turned away at its deadline.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin-host/sandbox/plugin.h"
#include "plugin-host/tests/fixtures.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

// Runs real fixture modules through Plugin::run and checks the outcome, the log and the counters
// that remain. Loaded builds a Plugin straight from one rewritten core module, with an Outside
// that reaches nothing and with its log and store in a temporary folder. The folder is declared
// before the plugin and so outlives it. The tests cover hostile calls one by one, more calls at
// once than the plugin admits, parallel calls that succeed, and many failures in a row.
struct Loaded {
  test_support::TempDir dir{"voro-plugin"};
  std::unique_ptr<sandbox::Plugin> plugin;

  Loaded(const std::string& fixture, const std::string& name) {
    sandbox::Code code;
    code.modules.push_back(host_test::fixture_module(fixture));
    auto shared = std::make_shared<sandbox::Shared>(name, std::vector<std::string>{}, dir.path() / "log",
                                                    std::make_shared<host_test::Silent>(),
                                                    sandbox::Kv::open(dir.path() / "data.json"));
    plugin = std::make_unique<sandbox::Plugin>(std::move(code), std::move(shared));
  }
  std::string log() const { return dir.read("log"); }
};

// Shows that the process still works after a hostile call: another plugin, loaded beforehand, must
// still answer 42.
void expect_hello(Loaded& hello) {
  auto o = hello.plugin->run("hello", {}, sandbox::Limit::of(60));
  ASSERT_TRUE(o.ok) << o.failure;
  EXPECT_EQ(o.results[0].as_i32(), 42);
}

TEST(PluginCalls, HostileCallsEndInTheirSentenceAndTheHostGoesOn) {
  Loaded hello("hello-core", "Hello");
  struct Row {
    const char* fixture;
    const char* name;
    sandbox::Limit limit;
    std::string sentence;
    std::string logged;
  };
  // The deadline is driven: 30 ms stand for spin's 5 s.
  for (const Row& row : {
           // The limit has two parts: 5 is the number of seconds named in the sentence, and 30 ms
           // is how long the call may really run.
           Row{"spin", "Spin", {5, 30ms}, "Spin ran out of time (5 s).", "failed: interrupt"},
           Row{"bomb", "Bomb", sandbox::Limit::of(60), "Bomb went over the memory limit (64 MB).",
               "failed: memory above 64 MB"},
           Row{"big", "Big", sandbox::Limit::of(60), "Big went over the memory limit (64 MB).",
               "failed: memory above 64 MB"},
           Row{"deep", "Deep", sandbox::Limit::of(60), "Deep overflowed the stack.",
               "failed: call stack exhausted"},
       }) {
    SCOPED_TRACE(row.fixture);
    Loaded hostile(row.fixture, row.name);
    auto start = std::chrono::steady_clock::now();
    auto o = hostile.plugin->run("hello", {}, row.limit);
    // Out of time, but not before its time.
    if (row.limit.length < 1s) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, row.limit.length);
    }
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.failure, row.sentence);
    EXPECT_NE(hostile.log().find(row.logged + "\n"), std::string::npos) << hostile.log();
    expect_hello(hello);
  }
}

TEST(PluginCalls, AFifthCallAtOnceIsBusyAtItsDeadlineAndLeavesNoLogLine) {
  Loaded spin("spin", "Spin");
  std::vector<std::thread> four;
  for (int i = 0; i < 4; ++i) {
    // With 1.5 s each, the four still hold their places while the fifth waits out its 20 ms.
    four.emplace_back([&] { spin.plugin->run("hello", {}, {5, 1500ms}); });
  }
  // Without this wait the fifth call could start before the others and be let in.
  ASSERT_TRUE(test_support::wait_until([&] { return spin.plugin->calls_in_flight() == 4; }));
  auto o = spin.plugin->run("hello", {}, {5, 20ms});
  // The threads are joined before the log is read, so that the lines of all four interrupted calls
  // are in it.
  for (auto& t : four) t.join();
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.failure, "Spin is busy with other calls.");
  std::string log = spin.log();
  // Only the four interrupted calls wrote to the log.
  std::size_t lines = std::count(log.begin(), log.end(), '\n');
  EXPECT_EQ(lines, 4u) << log;
  EXPECT_EQ(spin.plugin->calls_in_flight(), 0);
}

TEST(PluginCalls, FourCallsAtOnceEachGetTheirOwnAnswer) {
  Loaded sort("sort", "Sort");
  std::vector<std::thread> four;
  // Made at full size beforehand, so the threads write to separate elements and need no lock.
  std::vector<sandbox::Plugin::Outcome> outcomes(4);
  for (int i = 0; i < 4; ++i) {
    four.emplace_back([&, i] {
      // The sizes 2000, 4000, 6000 and 8000 make the calls differ in length. `i` is captured by
      // value because the loop changes it while the threads run.
      outcomes[i] = sort.plugin->run("sort", {sandbox::Value::i32(2000 * (i + 1))}, sandbox::Limit::of(60));
    });
  }
  for (auto& t : four) t.join();
  for (const auto& o : outcomes) {
    ASSERT_TRUE(o.ok) << o.failure;
    EXPECT_EQ(o.results[0].as_i32(), 1);
  }
}

TEST(PluginCalls, TwoHundredHostileCallsLeaveTheStoresAsOneDid) {
  Loaded bomb("bomb", "Bomb");
  ASSERT_FALSE(bomb.plugin->run("hello", {}, sandbox::Limit::of(60)).ok);
  // The count is taken after one failed call, so that anything the first call sets up for good is
  // not mistaken for a leak.
  std::size_t after_one = bomb.plugin->object_count();
  for (int i = 0; i < 200; ++i) ASSERT_FALSE(bomb.plugin->run("hello", {}, sandbox::Limit::of(60)).ok);
  EXPECT_LE(bomb.plugin->object_count(), after_one);
}

}  // namespace
