// The agenda thread's round with a full machine: 200 routines and 10,000
// queued tasks, none of them due or startable. A round that converts times
// for every routine, or asks the session map for every task, would show here.
// Targets: a round under 1 ms; the 200 ms ticker's tick, with the queue and
// the routines that full, under 50 µs; a queue pass over 10,000 tasks within
// 12 times one over 1,000.
#include <benchmark/benchmark.h>

#include <memory>

#include "cli/daemon/agenda/agenda.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/tasks/queue.h"
#include "cli/daemon/ticker.h"
#include "core/schedule/schedule.h"
#include "core/times.h"
#include "tests/support/temp_home.h"

namespace {

constexpr std::uint64_t kHour = 3'600'000;

std::vector<proto::QueuedTask> finished_tasks(std::int64_t count) {
  std::vector<proto::QueuedTask> list;
  for (std::int64_t i = 0; i < count; ++i) {
    proto::QueuedTask t;
    t.id = std::to_string(10'000'000 + i);
    t.request.cwd = "/work/project-" + std::to_string(i % 50);
    t.request.prompt = "task";
    t.created_at = 1;
    t.started_at = 2;
    t.error = "could not start";
    list.push_back(std::move(t));
  }
  return list;
}

void install_routines(std::uint64_t now) {
  std::vector<proto::Schedule> routines;
  for (int i = 0; i < 200; ++i) {
    proto::CreateRequest request;
    request.cwd = "/work/project";
    request.prompt = "routine";
    proto::When when = i % 2 ? proto::When(proto::When::Daily{static_cast<std::uint16_t>(i * 7 % 1440)})
                             : proto::When(proto::When::Every{30, 0, 1439, 127});
    proto::Schedule r = schedule::make(request, when, proto::ScheduleTarget::Agent, false, now - kHour);
    r.last_run = now;  // just ran: nothing due
    routines.push_back(std::move(r));
  }
  agenda::install(std::move(routines));
}

void BM_agenda_round(benchmark::State& state) {
  test_support::TempHome home;
  auto daemon = std::make_shared<vorod::DaemonState>();
  const std::uint64_t now = times::now_ms();
  install_routines(now);
  tasks::install(finished_tasks(10'000));
  for (auto _ : state) {
    agenda::tick(daemon, now + 15'000);
    tasks::run_pass(daemon);
  }
}
BENCHMARK(BM_agenda_round)->Unit(benchmark::kMicrosecond);

// The ticker never looks at the queue or the routines: its tick, once-a-second
// and spool steps included, costs what it costs without them.
void BM_ticker_tick(benchmark::State& state) {
  test_support::TempHome home;
  auto daemon = std::make_shared<vorod::DaemonState>();
  install_routines(times::now_ms());
  tasks::install(finished_tasks(10'000));
  std::uint64_t count = 0;
  for (auto _ : state) ticker::tick(*daemon, ++count);
}
BENCHMARK(BM_ticker_tick)->Unit(benchmark::kMicrosecond);

void BM_queue_pass(benchmark::State& state) {
  test_support::TempHome home;
  auto daemon = std::make_shared<vorod::DaemonState>();
  tasks::install(finished_tasks(state.range(0)));
  for (auto _ : state) tasks::run_pass(daemon);
}
BENCHMARK(BM_queue_pass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
