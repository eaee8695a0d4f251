// Giving an agent's browser back to the actions that wait at the gate: how
// long from the give back until every waiting action runs again, for one
// action and for 50. Each waiting action is a thread of its own (an agent's
// call blocked at the gate), so waking 50 costs at least 50 wakes of blocked
// threads, which no single-wake figure can stand for: the floor wakes as many
// bare threads, each waiting on a condition of its own, from one thread.
// Target: the give back to 50 within 3 times that floor, at the median. The
// ratio to one give back is printed too, as the figure the first goal used.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/daemon/browser/control.h"
#include "tests/support/temp_home.h"

namespace {

constexpr double kTarget = 3.0;
constexpr int kRuns = 201;
constexpr std::size_t kMany = 50;

using Clock = harness::Clock;

// Keeps the latest of the times its callers give.
void keep_latest(std::atomic<std::int64_t>& last) {
  const std::int64_t now = Clock::now().time_since_epoch().count();
  for (std::int64_t seen = last.load(); seen < now && !last.compare_exchange_weak(seen, now);) {
  }
}

double us_since(Clock::time_point start, const std::atomic<std::int64_t>& last) {
  const Clock::time_point resumed{Clock::duration(last.load())};
  return std::chrono::duration<double, std::micro>(resumed - start).count();
}

double give_back(const proto::SessionId& id, std::size_t waiting) {
  browser::Registry& reg = browser::registry();
  control::take_over(nullptr, id, proto::ControlFrom::Mac, false);
  std::vector<std::thread> actions;
  std::atomic<std::int64_t> last{0};
  for (std::size_t i = 0; i < waiting; ++i) {
    actions.emplace_back([&] {
      (void)control::gate(id);
      keep_latest(last);
    });
  }
  {
    std::unique_lock<std::mutex> lock(reg.mu);
    reg.changed.wait(lock, [&] { return reg.agents.at(id).waiters == waiting; });
  }
  const Clock::time_point start = Clock::now();
  control::give_back(nullptr, id, "done");
  for (std::thread& t : actions) t.join();
  return us_since(start, last);
}

struct BareWait {
  std::mutex mu;
  std::condition_variable woken;
  bool go = false;
};

double bare_wakes(std::size_t waiting) {
  std::vector<BareWait> waits(waiting);
  std::atomic<std::size_t> parked{0};
  std::atomic<std::int64_t> last{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < waiting; ++i) {
    threads.emplace_back([&, i] {
      std::unique_lock<std::mutex> lock(waits[i].mu);
      ++parked;
      waits[i].woken.wait(lock, [&] { return waits[i].go; });
      keep_latest(last);
    });
  }
  while (parked.load() < waiting) std::this_thread::yield();
  // Every thread holds its lock until it waits: taking each one here means
  // it is waiting.
  for (BareWait& w : waits) std::lock_guard<std::mutex> lock(w.mu);
  const Clock::time_point start = Clock::now();
  for (BareWait& w : waits) {
    {
      std::lock_guard<std::mutex> lock(w.mu);
      w.go = true;
    }
    w.woken.notify_one();
  }
  for (std::thread& t : threads) t.join();
  return us_since(start, last);
}

}  // namespace

int main() {
  harness::catch_interrupts();
  // What a give back records goes to a home of its own.
  const test_support::TempHome home;
  const proto::SessionId id = proto::SessionId::random();
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::agent_entry(reg, id, "/tmp/bench");
  }
  // Rounds interleave the four legs, so a busy moment of the machine falls on all of them alike.
  std::vector<double> one, many, bare_one, bare_many;
  for (int i = 0; i < kRuns && !harness::interrupted(); ++i) {
    one.push_back(give_back(id, 1));
    many.push_back(give_back(id, kMany));
    bare_one.push_back(bare_wakes(1));
    bare_many.push_back(bare_wakes(kMany));
  }
  const double one_us = timed_run::median(one), many_us = timed_run::median(many);
  const double bare_one_us = timed_run::median(bare_one), bare_many_us = timed_run::median(bare_many);
  std::printf("== give back: the browser handed back to waiting actions, medians of %zu rounds\n", one.size());
  std::printf("  %-52s %9.1f us\n", "one waiting action", one_us);
  std::printf("  %-52s %9.1f us\n", "50 waiting actions", many_us);
  std::printf("  %-52s %9.1f us\n", "one bare thread woken", bare_one_us);
  std::printf("  %-52s %9.1f us\n", "50 bare threads woken, each on its own condition", bare_many_us);
  std::printf("  50 over one give back %.1f x (50 wakes cannot take the time of one)\n", many_us / one_us);
  const double ratio = many_us / bare_many_us;
  std::printf("  give back ratio %.2f x  (target <= %.2f)  %s\n", ratio, kTarget, harness::verdict(ratio <= kTarget));
  return 0;
}
