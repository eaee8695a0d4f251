// The network node's supervisor: its waits after quick and long runs, the
// pid it publishes and the log it keeps, on a stand-in node and a clock of
// the test's own; and the fleet connection table.
#include "cli/daemon/net/supervisor.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cli/daemon/mesh/mesh.h"
#include "tests/support/temp_home.h"

namespace supervisor_test {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

TEST(NetBackoff, DoublesAfterQuickRunsUpToAMinuteAndStartsOverAfterALongOne) {
  struct Row {
    seconds backoff;
    std::chrono::milliseconds ran;
    seconds delay, next;
  };
  for (const Row& row : {Row{1s, 0ms, 1s, 2s}, Row{2s, 5ms, 2s, 4s}, Row{32s, 1ms, 32s, 60s}, Row{60s, 1ms, 60s, 60s},
                         Row{60s, 60000ms, 60s, 60s}, Row{60s, 60001ms, 1s, 2s}, Row{8s, 120000ms, 1s, 2s}}) {
    const net::Backoff b = net::after_run(row.backoff, row.ran);
    EXPECT_EQ(b.delay, row.delay) << row.backoff.count() << " " << row.ran.count();
    EXPECT_EQ(b.next, row.next) << row.backoff.count() << " " << row.ran.count();
  }
}

TEST(NetExitText, SaysTheCodeOrTheSignal) {
  EXPECT_EQ(net::exit_text(W_EXITCODE(3, 0)), "exit status: 3");
  EXPECT_EQ(net::exit_text(SIGKILL), "signal: 9 (SIGKILL)");
}

// A stand-in for `voro net serve`: it notes its pid and arguments, says a
// line on standard error and exits at once.
std::filesystem::path stand_in(const test_support::TempHome& home) {
  const std::filesystem::path script = home.write(
      "node.sh", "#!/bin/sh\necho \"$$ $*\" >> \"$VORO_HOME/runs\"\necho \"[net] run $$\" >&2\nexit 1\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

TEST(NetSupervise, RestartsAQuickFailureAfterGrowingWaitsAndEndsOnceStopping) {
  test_support::TempHome home;
  std::atomic<bool> stopping{false};
  std::atomic<std::int32_t> pid{0};
  std::vector<long> waits;
  std::vector<std::int32_t> published;
  auto clock = std::chrono::steady_clock::now();
  net::Supervised shared{stopping, pid};
  shared.now = [&] { return clock; };
  shared.sleep = [&](seconds delay) {
    waits.push_back(delay.count());
    published.push_back(pid.load());
    clock += delay;
    if (waits.size() == 9) stopping = true;
  };
  net::supervise(stand_in(home), shared);
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  EXPECT_EQ(published, std::vector<std::int32_t>(9, 0));
  // Nine runs: none after the wait in which the stop was asked.
  const std::string runs = home.read("runs");
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 9) << runs;
  const std::string last = runs.substr(runs.rfind('\n', runs.size() - 2) + 1);
  const std::string last_pid = last.substr(0, last.find(' '));
  EXPECT_EQ(last, last_pid + " net serve\n");
  EXPECT_EQ(home.read("net/net.pid"), last_pid);
  const std::string log = home.read("net/net.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 9);
  EXPECT_NE(log.find("[net] run " + last_pid + "\n"), std::string::npos);
}

TEST(NetSupervise, ALongRunIsFollowedByAOneSecondWait) {
  test_support::TempHome home;
  std::atomic<bool> stopping{false};
  std::atomic<std::int32_t> pid{0};
  std::vector<long> waits;
  auto clock = std::chrono::steady_clock::now();
  int calls = 0;
  net::Supervised shared{stopping, pid};
  // Each start and end reads the clock once: the third run lasts two minutes.
  shared.now = [&] {
    if (++calls == 6) clock += 120s;
    return clock;
  };
  shared.sleep = [&](seconds delay) {
    waits.push_back(delay.count());
    if (waits.size() == 5) stopping = true;
  };
  net::supervise(stand_in(home), shared);
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 1, 2, 4}));
}

TEST(NetSupervise, ADaemonStoppingMeanwhileStartsNoOtherNode) {
  test_support::TempHome home;
  std::atomic<bool> stopping{false};
  std::atomic<std::int32_t> pid{0};
  net::Supervised shared{stopping, pid};
  shared.sleep = [&](seconds) { stopping = true; };
  net::supervise(stand_in(home), shared);
  const std::string runs = home.read("runs");
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << runs;
}

TEST(MeshTable, AnEndpointKeepsItsIndexAndTakesItsNewestName) {
  const std::string base = "mesh-test-" + std::to_string(::getpid()) + "-";
  const std::uint32_t a = mesh::register_machine(base + "a", "first");
  const std::uint32_t b = mesh::register_machine(base + "b", "bee");
  const std::uint32_t c = mesh::register_machine(base + "c", "sea");
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  EXPECT_EQ(mesh::register_machine(base + "a", "second"), a);
  EXPECT_EQ(mesh::entry_at(a)->name, "second");
  EXPECT_EQ(mesh::entry_at(a)->endpoint, base + "a");
  EXPECT_FALSE(mesh::entry_at(c + 1000));
}

}  // namespace
}  // namespace supervisor_test
