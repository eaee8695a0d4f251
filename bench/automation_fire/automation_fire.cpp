// One project event through the automation engine of a project whose rules
// all answer it, each rule with its 50 kept firings and the project with the
// 500 events the engine keeps. The engine holds its lock for the whole
// evaluation, so its time is what any other thread waiting on the automation
// state may wait. Targets: under 1 ms (median) with 50 rules; 500 rules
// within 12 times 50 (the work grows with the rules, not with their square).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "cli/daemon/automations/engine.h"
#include "cli/daemon/automations/state.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLockTargetMs = 1.0;
constexpr double kGrowthTarget = 12.0;
constexpr std::uint64_t kStart = 1'800'000'000'000;
constexpr std::uint64_t kTwoHours = 7'200'000;
const std::filesystem::path kProject = "/work/shop";

automation::Event ping(std::uint64_t at) {
  automation::Event e;
  e.at = at;
  e.when = automation::Trigger::Emit;
  e.project = kProject;
  e.detail = "ping";
  return e;
}

// A state with `rules` approved signal rules, each with 50 old firings, and
// 500 old events.
void fill(automations::AutomationState& state, int rules) {
  automations::ProjectEntry entry;
  entry.trusted = true;
  for (int i = 0; i < rules; ++i) {
    automation::Rule r;
    r.id = "rule-" + std::to_string(i);
    r.name = "Rule " + std::to_string(i);
    r.when = automation::Trigger::Emit;
    r.event = "ping";
    r.per_hour = 30;
    r.then = {automation::Action::Notify{std::nullopt}};
    for (int f = 0; f < 50; ++f) {
      state.firings.append(automation::Firing::make(
          r.id, ping(kStart - 86'400'000 + static_cast<std::uint64_t>(f)), automation::Outcome::Done{}, kStart - 1));
    }
    entry.rules.push_back(std::move(r));
  }
  for (int e = 0; e < 500; ++e) state.saved.events.push_back(ping(kStart - 3'600'000 + static_cast<std::uint64_t>(e)));
  state.saved.projects.push_back(kProject);
  state.registry[kProject] = std::move(entry);
}

// The processor time of this thread, in ms: the growth compares work, which
// a busy machine's preemptions (common in a 2 ms evaluation, rare in a
// 0.2 ms one) would otherwise add to the larger side only.
double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Timing {
  double wall_ms = 0;  // median
  double cpu_ms = 0;   // median
};

// The median evaluation time of one event, in ms; the clock moves two hours
// between events so that no rule reaches its hourly bound.
Timing median_ms(int rules, int runs) {
  test_support::TempHome home;
  automations::AutomationState state(home.path() / "automations.json");
  fill(state, rules);
  std::vector<double> times, cpu;
  std::uint64_t now = kStart;
  for (int i = 0; i < runs; ++i) {
    now += kTwoHours;
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    automations::Evaluated done = automations::evaluate(state, ping(now), now, nullptr);
    cpu.push_back(thread_cpu_ms() - cpu_start);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (done.jobs.size() != static_cast<std::size_t>(rules)) {
      std::fprintf(stderr, "only %zu of %d rules fired\n", done.jobs.size(), rules);
    }
  }
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  return {times[times.size() / 2], cpu[cpu.size() / 2]};
}

void line(const char* what, double value, const char* unit, const char* target, bool met) {
  std::printf("  %-52s %9.3f %-3s %-10s %s\n", what, value, unit, target, harness::verdict(met));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 100;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }}},
                            "automation_fire [--runs N]")) {
    return 2;
  }
  std::printf("== automation firing\n");
  // The engine logs every firing; the daemon's log is not what is measured.
  const int kept = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  const Timing fifty = median_ms(50, runs);
  const Timing five_hundred = median_ms(500, std::max(1, runs / 5));
  ::dup2(kept, STDERR_FILENO);
  ::close(null);
  ::close(kept);
  line("one event, 50 rules of 50 firings, 500 events (lock)", fifty.wall_ms, "ms", "< 1 ms",
       fifty.wall_ms < kLockTargetMs);
  std::printf("  %-52s %9.3f ms (processor time %.3f ms)\n", "one event, 500 rules", five_hundred.wall_ms,
              five_hundred.cpu_ms);
  const double growth = five_hundred.cpu_ms / fifty.cpu_ms;
  line("500 rules / 50 rules, processor time", growth, "x", "<= 12", growth <= kGrowthTarget);
  return 0;
}
