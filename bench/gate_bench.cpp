// Giving an agent's browser back to the actions that wait at the gate: how
// long from the give back until every waiting action runs again, for one
// action and for 50 (the goal: 50 within 3 times one). Each waiting action
// is a thread of its own, so waking 50 costs at least 50 wakes of blocked
// threads: the floor wakes as many bare threads, each waiting on a condition
// of its own, from one thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/daemon/browser/control.h"

namespace {

void BM_GiveBackToWaitingActions(benchmark::State& state) {
  const auto waiting = static_cast<std::size_t>(state.range(0));
  const proto::SessionId id = proto::SessionId::random();
  browser::Registry& reg = browser::registry();
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::agent_entry(reg, id, "/tmp/bench");
  }
  for (auto _ : state) {
    control::take_over(nullptr, id, proto::ControlFrom::Mac, false);
    std::vector<std::thread> actions;
    std::atomic<std::int64_t> last{0};  // when the last action resumed, in steady-clock ticks
    for (std::size_t i = 0; i < waiting; ++i) {
      actions.emplace_back([&] {
        (void)control::gate(id);
        const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        for (std::int64_t seen = last.load(); seen < now && !last.compare_exchange_weak(seen, now);) {
        }
      });
    }
    {
      std::unique_lock<std::mutex> lock(reg.mu);
      reg.changed.wait(lock, [&] { return reg.agents.at(id).waiters == waiting; });
    }
    const auto start = std::chrono::steady_clock::now();
    control::give_back(nullptr, id, "done");
    for (std::thread& t : actions) t.join();
    const std::chrono::steady_clock::time_point resumed{std::chrono::steady_clock::duration(last.load())};
    state.SetIterationTime(std::chrono::duration<double>(resumed - start).count());
  }
  std::lock_guard<std::mutex> lock(reg.mu);
  reg.agents.erase(id);
}
BENCHMARK(BM_GiveBackToWaitingActions)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMicrosecond);

struct BareWait {
  std::mutex mu;
  std::condition_variable woken;
  bool go = false;
};

void BM_WakeBareWaitingThreads(benchmark::State& state) {
  const auto waiting = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<BareWait> waits(waiting);
    std::atomic<std::size_t> parked{0};
    std::atomic<std::int64_t> last{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < waiting; ++i) {
      threads.emplace_back([&, i] {
        std::unique_lock<std::mutex> lock(waits[i].mu);
        ++parked;
        waits[i].woken.wait(lock, [&] { return waits[i].go; });
        const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        for (std::int64_t seen = last.load(); seen < now && !last.compare_exchange_weak(seen, now);) {
        }
      });
    }
    while (parked.load() < waiting) std::this_thread::yield();
    // Every thread holds its lock until it waits: taking each one here means
    // it is waiting.
    for (BareWait& w : waits) std::lock_guard<std::mutex> lock(w.mu);
    const auto start = std::chrono::steady_clock::now();
    for (BareWait& w : waits) {
      {
        std::lock_guard<std::mutex> lock(w.mu);
        w.go = true;
      }
      w.woken.notify_one();
    }
    for (std::thread& t : threads) t.join();
    const std::chrono::steady_clock::time_point resumed{std::chrono::steady_clock::duration(last.load())};
    state.SetIterationTime(std::chrono::duration<double>(resumed - start).count());
  }
}
BENCHMARK(BM_WakeBareWaitingThreads)->Arg(1)->Arg(50)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
