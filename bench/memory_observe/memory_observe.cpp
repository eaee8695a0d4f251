// The memory learner's intake of a prompt, in process: a 2 KB prompt the
// user typed, observed against a store of 500 items and a full queue of 30
// candidates, beside one warm recall of the same store (search, item lines
// and masking against a built index). The prompt's statement restates the
// newest queued candidate, so the intake runs every one of its checks (the
// statement finder, redaction, what memory already knows, the whole queue)
// and stops before git and the queue file. The intake that does queue, with
// git's HEAD and the synced write of the queue file, is shown beside them.
//
//   memory_observe [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/memory_items.h"
#include "bench/timed_run.h"
#include "cli/daemon/learn/learn.h"
#include "cli/daemon/memory/learn/intake.h"
#include "cli/daemon/memory/learn/learner_state.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/state.h"
#include "core/memory/guards.h"
#include "core/memory/search.h"
#include "core/memory/text.h"
#include "core/vault/index.h"
#include "tests/support/temp_home.h"

namespace {

using harness::Clock;
using memory_items::word;
using timed_run::median;
using timed_run::ms;

constexpr double kOverRecallTarget = 2;

// A candidate whose sentence shares no word with the others.
memory::Candidate candidate(int n) {
  memory::Candidate c;
  c.by = memory::Author::You{};
  c.via = memory::Via::Said;
  c.at = 1'700'000'000'000ULL + static_cast<std::uint64_t>(n);
  const std::string tag = std::string(1, static_cast<char>('a' + n % 26)) + static_cast<char>('a' + n / 26);
  c.sentence = "We went with qx" + tag + " because qy" + tag + " qz" + tag + ".";
  c.text = c.sentence;
  return c;
}

// About 2 KB of what a user types before the point, then the point.
std::string prompt_with(std::mt19937& random, const std::string& point) {
  std::string out;
  while (out.size() < 2048 - point.size()) out += "The " + word(random) + " step runs the " + word(random) + " first. ";
  return out + point;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 5); }}},
                            "memory_observe [--runs N]")) {
    return 2;
  }
  test_support::TempHome home;
  test_support::TempDir project("voro-bench-project");
  std::mt19937 random(45);
  std::vector<memory::Memory> items;
  for (int n = 0; n < 500; ++n) items.push_back(memory_items::item(random, n));
  memory::with_entry(project.path(), [&](memory::CacheEntry& entry) { entry.store.items = items; });
  const memory::SearchIndex index = memory::build_index(items);

  vorod::learn::LearnerState learner;
  learner.daemon = std::make_shared<vorod::DaemonState>();
  memory::Queue& queue = vorod::learn::queue_of(learner.queues, project.path());
  for (int n = 0; n < 30; ++n) queue.items.push_back(candidate(n));

  vorod::learn::Observed job;
  job.project = project.path().string();
  job.cwd = project.path().string();
  job.source = vorod::learn::Source::Prompt;
  job.author_flag = vorod::learn::kByUser;
  job.text = prompt_with(random, candidate(29).sentence + " Really.");
  job.at = 1'700'000'100'000ULL;

  std::vector<double> observe, search;
  std::size_t bytes = 0;
  for (int r = -5; r < runs; ++r) {
    const std::string query = word(random) + " " + word(random);
    auto start = Clock::now();
    bytes += memory_items::recall(index, items, query).size();
    const double searched = ms(Clock::now() - start);
    start = Clock::now();
    vorod::learn::observe(learner, job, job.at);
    const double observed = ms(Clock::now() - start);
    if (r < 0) continue;
    search.push_back(searched);
    observe.push_back(observed);
  }
  if (queue.items.size() != 30) {
    std::printf("memory_observe: the prompt was queued (%zu candidates); the bench no longer measures the checks\n",
                queue.items.size());
    return 1;
  }

  std::vector<double> queued;
  for (int r = 0; r < std::min(runs, 20); ++r) {
    vorod::learn::Observed fresh = job;
    fresh.text = prompt_with(random, "We went with wz" + std::to_string(r) + " because wy" + std::to_string(r) + ".");
    const auto start = Clock::now();
    vorod::learn::observe(learner, fresh, job.at);
    queued.push_back(ms(Clock::now() - start));
  }

  const double ratio = median(observe) / median(search);
  std::printf("== memory observe: a %zu-byte prompt, 500 items, 30 queued candidates, %d runs (%zu bytes recalled)\n",
              job.text.size(), runs, bytes);
  std::printf("  warm recall, median %.3f ms; observe with every check, median %.3f ms\n", median(search),
              median(observe));
  std::printf("  observe that queues (git HEAD, synced queue file), median %.3f ms (no target)\n", median(queued));
  std::printf("  %-52s %9.3f x  (target < %gx) %s\n", "observe against one warm recall", ratio, kOverRecallTarget,
              harness::verdict(ratio < kOverRecallTarget));
  return 0;
}
