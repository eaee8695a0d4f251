// Chart cards from Vega-Lite data whose labels are all distinct, the worst
// case of the aggregation: every row looks its label up and only the first
// 500 are kept. 10,000 and 100,000 rows are read; the best of several runs
// is kept for each.
// Targets: 100,000 rows take at most 12 times as long as 10,000 (the lookup
// costs the same per row, whatever was read before), and the memory the
// reading takes beyond its input stays flat (at most 1.5 times, since past
// the 500 kept labels nothing more is kept).
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "core/show/chart.h"

namespace {

// Bytes in use and the most in use since the last reset, counted by the
// allocation functions below.
std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};

void* counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  const std::size_t now = in_use += malloc_usable_size(p);
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}

void released(void* p) {
  if (!p) return;
  in_use -= malloc_usable_size(p);
  std::free(p);
}

constexpr double kTimeRatio = 12.0;
constexpr double kMemoryRatio = 1.5;
constexpr int kRuns = 5;

nlohmann::ordered_json spec_of(std::size_t rows) {
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < rows; ++i) values.push_back({{"day", "d" + std::to_string(i)}, {"kb", i % 97}});
  return {{"mark", "line"},
          {"data", {{"values", std::move(values)}}},
          {"encoding", {{"x", {{"field", "day"}}}, {"y", {{"field", "kb"}}}}}};
}

struct Measure {
  double ms = 0;
  std::size_t extra_bytes = 0;  // the most memory in use beyond the input
};

Measure measure(std::size_t rows) {
  const nlohmann::ordered_json spec = spec_of(rows);
  Measure best{1e300, 0};
  for (int run = 0; run < kRuns; ++run) {
    const std::size_t before = in_use.load();
    peak = before;
    const auto start = std::chrono::steady_clock::now();
    Result<show::Body::Chart> chart = show::chart_from_args(spec);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!chart || chart->labels.size() != show::kMaxLabels) {
      std::fprintf(stderr, "show_chart: the chart of %zu rows came out wrong\n", rows);
      std::exit(1);
    }
    best.ms = std::min(best.ms, took.count());
    best.extra_bytes = std::max(best.extra_bytes, peak.load() - before);
  }
  return best;
}

void row(const char* name, double value, const char* unit, const char* target, bool met) {
  std::printf("  %-36s %12.2f %-3s %-22s %s\n", name, value, unit, target, harness::verdict(met));
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { released(p); }
void operator delete[](void* p) noexcept { released(p); }
void operator delete(void* p, std::size_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t) noexcept { released(p); }

int main() {
  std::printf("== chart cards: Vega-Lite rows with all-distinct labels\n");
  const Measure small = measure(10'000);
  const Measure large = measure(100'000);
  const double time_ratio = large.ms / std::max(small.ms, 1e-6);
  const double memory_ratio = double(large.extra_bytes) / double(std::max<std::size_t>(small.extra_bytes, 1));
  row("10,000 rows", small.ms, "ms", "-", true);
  row("100,000 rows", large.ms, "ms", "-", true);
  row("time, 100,000 over 10,000", time_ratio, "x", "<= 12x", time_ratio <= kTimeRatio);
  row("memory beyond the input, 10,000", double(small.extra_bytes) / 1024, "KiB", "-", true);
  row("memory beyond the input, 100,000", double(large.extra_bytes) / 1024, "KiB", "-", true);
  row("memory, 100,000 over 10,000", memory_ratio, "x", "<= 1.5x (flat)", memory_ratio <= kMemoryRatio);
  return 0;
}
