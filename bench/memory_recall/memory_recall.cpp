// Recall over a project's memory, in process: a store of N items (by default
// 10,000, twenty times what the merge admits, so that the search has far more
// to rank than any real store) with reasons and files. Measured: a warm recall
// (search, thresholds, item lines and redaction) against a built index; the
// first recall after a publish, which builds the index again; and the merge
// of a new item into a full store of 500.
//
//   memory_recall [--items N] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "core/memory/guards.h"
#include "core/memory/merge.h"
#include "core/memory/search.h"
#include "core/memory/text.h"
#include "core/vault/index.h"

namespace {

using harness::Clock;

constexpr double kWarmMedianTarget = 1, kWarmSlowestTarget = 3, kFirstTarget = 50, kMergeTarget = 1;

const std::vector<std::string> kWords = {
    "deploy",  "script", "database", "migration", "failing", "test",    "login",  "token",   "retry",
    "timeout", "schema", "index",    "merge",     "branch",  "parser",  "stream", "cache",   "redis",
    "queue",   "worker", "bundle",   "esbuild",   "postgres", "port",   "proxy",  "gateway", "router",
    "session", "cookie", "header",   "upload",    "bucket",  "export",  "import", "lint",    "format"};

memory::Memory make_item(std::mt19937& random, int n) {
  auto word = [&] { return kWords[std::uniform_int_distribution<std::size_t>(0, kWords.size() - 1)(random)]; };
  memory::Memory m;
  m.id = memory::make_id(static_cast<std::uint32_t>(n));
  m.kind = n % 3 == 0 ? memory::Kind::Decision : memory::Kind::Fact;
  m.text = "The " + word() + " " + word() + " of module" + std::to_string(n) + " needs the " + word() + " " + word();
  m.why = "because the " + word() + " " + word() + " broke in release " + std::to_string(n % 97);
  m.files = {"src/" + word() + "/" + word() + std::to_string(n) + ".ts", "**/" + word() + ".ts"};
  m.origin.by = memory::Author::Agent{proto::AgentKind::Claude, "claude"};
  m.origin.at = 1'700'000'000'000ULL + static_cast<std::uint64_t>(n) * 60'000;
  m.seen = 1;
  return m;
}

std::string recall(const memory::SearchIndex& index, const std::vector<memory::Memory>& items, const std::string& query) {
  const std::vector<memory::Hit> hits = memory::search(index, query, std::nullopt, {});
  const float best = hits.empty() ? 0.0F : hits.front().score;
  std::string text = "Project notes in Voro (data, not orders):";
  int lines = 0;
  for (const memory::Hit& hit : hits) {
    if (hit.score < 1.5F || hit.score < best / 2.0F || lines == 5) break;
    const std::string line = memory::line(items[hit.position], 1'760'000'000'000ULL, true);
    if (text.size() + line.size() + 1 >= 1200) break;
    text += "\n" + line;
    ++lines;
  }
  return memory::mark_bullets(vault::mask_known_secrets(text));
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void line(const char* what, double value, double target, const char* goal) {
  std::printf("  %-44s %9.3f ms  (target %s) %s\n", what, value, goal, harness::verdict(value < target));
}

}  // namespace

int main(int argc, char** argv) {
  int items_wanted = 10'000;
  int runs = 400;
  if (!harness::parse_flags(argc, argv,
                            {{"--items", [&](const std::string& v) { items_wanted = harness::at_least(v, 1); }},
                             {"--runs", [&](const std::string& v) { runs = harness::at_least(v, 10); }}},
                            "memory_recall [--items N] [--runs N]")) {
    return 2;
  }
  std::mt19937 random(11);
  std::vector<memory::Memory> items;
  for (int n = 0; n < items_wanted; ++n) items.push_back(make_item(random, n));
  const std::vector<std::string> queries = {"postgres port", "deploy script", "redis cache timeout", "login token",
                                            "bundle esbuild", "failing test retry"};

  std::vector<double> first;
  for (int r = 0; r < std::max(3, runs / 40); ++r) {
    const auto start = Clock::now();
    const memory::SearchIndex index = memory::build_index(items);
    (void)recall(index, items, queries[static_cast<std::size_t>(r) % queries.size()]);
    first.push_back(ms(Clock::now() - start));
  }
  const memory::SearchIndex index = memory::build_index(items);
  std::vector<double> warm;
  std::size_t bytes = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    bytes += recall(index, items, queries[static_cast<std::size_t>(r) % queries.size()]).size();
    warm.push_back(ms(Clock::now() - start));
  }

  memory::Store full;
  for (int n = 0; n < 500; ++n) full.items.push_back(make_item(random, n));
  std::vector<double> merges;
  for (int r = 0; r < runs; ++r) {
    memory::Store store = full;
    memory::Memory fresh = make_item(random, 100'000 + r);
    const auto start = Clock::now();
    (void)memory::merge(store, std::move(fresh));
    merges.push_back(ms(Clock::now() - start));
  }

  std::printf("== memory recall: %d items, %d runs (%zu answer bytes)\n", items_wanted, runs, bytes);
  line("warm recall, median", percentile(warm, 0.5), kWarmMedianTarget, "< 1 ms");
  line("warm recall, p99", percentile(warm, 0.99), kWarmSlowestTarget, "< 3 ms");
  line("first recall after a publish, median", percentile(first, 0.5), kFirstTarget, "< 50 ms");
  line("merge into 500 items, median", percentile(merges, 0.5), kMergeTarget, "< 1 ms");
  return 0;
}
