// Giving an agent's browser back to the actions that wait at the gate: how
// long from the give back until every waiting action runs again, for one
// action and for 50 (the goal: 50 within 3 times one).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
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

}  // namespace
