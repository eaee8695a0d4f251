// A source map of about 5 MB parsed whole, beside reading its JSON alone
// (target: within 2 times), and a map of ten times the mappings (target: at
// most 11 times the time of the first), medians of several runs taken in
// turns, each ratio at the median of the turns' own.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "tests/support/vlq.h"
#include "core/sourcemap/sourcemap.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kParseTarget = 2.0;
constexpr double kGrowthTarget = 11.0;

// A bundler's map: `lines` generated lines of `per_line` segments over 200 sources.
std::string make_map(int lines, int per_line) {
  std::mt19937 random(11);
  nlohmann::json map;
  map["version"] = 3;
  map["sourceRoot"] = "src/";
  std::vector<std::string> sources;
  for (int i = 0; i < 200; ++i) sources.push_back("components/part" + std::to_string(i) + "/index.tsx");
  map["sources"] = sources;
  std::string mappings;
  std::int64_t source = 0, line = 0, column = 0;
  for (int l = 0; l < lines; ++l) {
    if (l > 0) mappings += ';';
    std::int64_t gen = 0;
    for (int s = 0; s < per_line; ++s) {
      if (s > 0) mappings += ',';
      const std::int64_t step = 1 + static_cast<std::int64_t>(random() % 40);
      mappings += test_support::vlq(step);
      gen += step;
      const std::int64_t next_source = static_cast<std::int64_t>(random() % 200);
      mappings += test_support::vlq(next_source - source);
      source = next_source;
      const std::int64_t next_line = static_cast<std::int64_t>(random() % 3000);
      mappings += test_support::vlq(next_line - line);
      line = next_line;
      const std::int64_t next_column = static_cast<std::int64_t>(random() % 120);
      mappings += test_support::vlq(next_column - column);
      column = next_column;
    }
  }
  map["mappings"] = mappings;
  return map.dump();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }}},
                            "sourcemap_bench [--runs N]")) {
    return 2;
  }
  // Freed memory stays with the process, for both sizes alike: otherwise the
  // larger map alone pays the kernel for fresh pages on every run (its
  // buffers pass the allocator's thresholds), which says nothing about
  // how the parse grows.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::string small = make_map(2800, 200);
  const std::string big = make_map(28000, 200);
  bool ok = true;
  std::size_t mappings = 0;
  const auto read_json = [&] {
    nlohmann::json doc = nlohmann::json::parse(std::string_view(small));
    ok = ok && doc.is_object();
  };
  const auto parse_small_map = [&] {
    Result<sourcemap::SourceMap> map = sourcemap::parse(small);
    ok = ok && map;
    if (map) {
      mappings = 0;
      for (const auto& l : map->lines) mappings += l.size();
    }
  };
  const auto parse_big_map = [&] { ok = sourcemap::parse(big) && ok; };
  const auto timed = [](const auto& work) {
    const auto start = harness::Clock::now();
    work();
    return timed_run::ms(harness::Clock::now() - start);
  };
  // One warm-up each, then the three in turns: each ratio is taken within a
  // turn, where all three met the same machine, and the rows give the
  // median of the turns' ratios.
  read_json();
  parse_small_map();
  parse_big_map();
  std::vector<double> jsons, smalls, bigs, parse_ratios, growths;
  for (int i = 0; i < runs; ++i) {
    jsons.push_back(timed(read_json));
    smalls.push_back(timed(parse_small_map));
    bigs.push_back(timed(parse_big_map));
    parse_ratios.push_back(smalls.back() / jsons.back());
    growths.push_back(bigs.back() / smalls.back());
  }
  const double json_only = timed_run::median(jsons);
  const double parse_small = timed_run::median(smalls);
  const double parse_big = timed_run::median(bigs);
  if (!ok || mappings != 2800u * 200u) {
    std::fprintf(stderr, "sourcemap_bench: the maps did not parse (%zu mappings)\n", mappings);
    return 1;
  }
  const double json_big = timed_run::median_ms(runs, [&] { ok = nlohmann::json::parse(std::string_view(big)).is_object() && ok; });
  const double parse_ratio = timed_run::median(parse_ratios);
  const double growth = timed_run::median(growths);
  std::printf("== source maps (%.1f MB with %zu mappings; %.1f MB with ten times as many)\n",
              static_cast<double>(small.size()) / 1e6, mappings, static_cast<double>(big.size()) / 1e6);
  std::printf("  %-44s %9.3f ms\n", "reading its JSON alone (median)", json_only);
  std::printf("  %-44s %9.3f ms  %.2fx <= %.1fx  %s\n", "parsing the map (median)", parse_small, parse_ratio,
              kParseTarget, harness::verdict(parse_ratio <= kParseTarget));
  std::printf("  %-44s %9.3f ms  (%.2fx)\n", "its JSON alone (median)", json_big, json_big / json_only);
  std::printf("  %-44s %9.3f ms  %.2fx <= %.1fx  %s\n", "ten times the mappings (median)", parse_big, growth,
              kGrowthTarget, harness::verdict(growth <= kGrowthTarget));
  return 0;
}
