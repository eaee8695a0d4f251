// What the memory learner reads without a model, in process: a 5 MB diff
// read and compared for corrections against a plain split of the same text
// into lines; the statement finder on a 100 KB prompt; the already-known
// test of a text against a store of 500 items.
//
//   memory_learning [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/harness.h"
#include "cli/daemon/memory/learn/store_ops.h"
#include "cli/daemon/memory/store.h"
#include "core/memory/diff.h"
#include "core/memory/spot.h"
#include "tests/support/temp_home.h"

namespace {

using harness::Clock;

// The first is a ratio to the plain split, the other two are milliseconds. main repeats each as
// the text it prints, so change both together.
constexpr double kDiffRatioTarget = 3, kSpotTarget = 1, kKnownTarget = 1;

const std::vector<std::string> kWords = {"deploy", "script", "database", "migration", "failing", "test", "login",
                                         "token",  "retry",  "timeout",  "schema",    "index",   "merge", "branch"};

std::string word(std::mt19937& random) {
  return kWords[std::uniform_int_distribution<std::size_t>(0, kWords.size() - 1)(random)];
}

// A diff of about `bytes` bytes: files of hunks replacing a few lines each.
std::string make_diff(std::mt19937& random, std::size_t bytes, int shift) {
  std::string out;
  // The size is tested only between files, so the diff ends with a complete file and may run past
  // `bytes` by part of one.
  for (int file = 0; out.size() < bytes; ++file) {
    const std::string path = "src/" + word(random) + "/file" + std::to_string(file) + ".ts";
    out += "diff --git a/" + path + " b/" + path + "\nindex 1111111..2222222 100644\n--- a/" + path + "\n+++ b/" +
           path + "\n";
    for (int hunk = 0; hunk < 40; ++hunk) {
      const int start = 10 + hunk * 20 + shift;
      // The counts 2 and 3 must match the removed and added lines that the two loops below write.
      out += "@@ -" + std::to_string(start) + ",2 +" + std::to_string(start) + ",3 @@ function f" +
             std::to_string(hunk) + "()\n";
      for (int i = 0; i < 2; ++i) out += "-  const " + word(random) + " = " + word(random) + "(" + word(random) + ");\n";
      for (int i = 0; i < 3; ++i) out += "+  const " + word(random) + " = " + word(random) + "(" + word(random) + ");\n";
    }
  }
  return out;
}

// The floor of the comparison: it stores a view of each line and copies no text. "a\n\nb" gives 3
// lines and "a\n" gives 1, since a final newline opens no further line.
std::size_t split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines.size();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy, so the caller's samples keep their order. `v` must not be empty; with an
// even count the upper middle is taken, the 11th smallest of 20.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `target` decides the verdict and must be beaten, not just met; `goal` is only its printed form.
void line(const char* what, double value, double target, const char* goal, const char* unit = "ms") {
  std::printf("  %-52s %9.3f %s  (target %s) %s\n", what, value, unit, goal, harness::verdict(value < target));
}

memory::Memory make_item(std::mt19937& random, int n) {
  memory::Memory m;
  m.id = "m_" + std::to_string(n);
  m.kind = memory::Kind::Fact;
  m.text = "The " + word(random) + " " + word(random) + " of module" + std::to_string(n) + " needs " + word(random);
  m.why = "because the " + word(random) + " broke in release " + std::to_string(n % 97);
  m.files = {"src/" + word(random) + std::to_string(n) + ".ts"};
  m.seen = 1;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }}},
                            "memory_learning [--runs N]")) {
    return 2;
  }
  // One fixed seed feeds every text below in turn, so adding or moving a draw changes all the
  // texts made after it.
  std::mt19937 random(44);
  const std::string agent = make_diff(random, 5 << 20, 0);
  const std::string later = make_diff(random, 5 << 20, 1);

  std::vector<double> floor, parse, pairs_found;
  // Both are summed over all runs and divided by `runs` when printed, which also puts the results
  // of the timed work to use.
  std::size_t lines = 0, pairs = 0;
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    lines += split_lines(agent) + split_lines(later);
    floor.push_back(ms(Clock::now() - start));
    start = Clock::now();
    const std::vector<memory::ChangedFile> a = memory::parse_diff(agent);
    const std::vector<memory::ChangedFile> b = memory::parse_diff(later);
    pairs += memory::corrections(a, b).size();
    // Covers both parses and the pairing; `a` and `b` are freed after the clock is read, so their
    // release is not counted.
    parse.push_back(ms(Clock::now() - start));
  }

  std::string prompt;
  while (prompt.size() < 100 * 1024) {
    prompt += "The " + word(random) + " step runs the " + word(random) + " before the " + word(random) + ". ";
  }
  // The one sentence unlike the filler stands last, so a scan from the front crosses the whole 100
  // KB before reaching it.
  prompt += "We went with SQLite because the app runs offline.";
  std::vector<double> spot;
  // Five samples per run, 100 by default. The flag passed alternates between true and false, so
  // the median covers both cases together.
  for (int r = 0; r < runs * 5; ++r) {
    const auto start = Clock::now();
    (void)memory::spot_candidate(prompt, r % 2 == 0);
    spot.push_back(ms(Clock::now() - start));
  }

  test_support::TempHome home;
  test_support::TempDir project("voro-bench-project");
  memory::with_entry(project.path(), [&](memory::CacheEntry& entry) {
    // Filled directly in the cache entry, so the items need no files written first. The lookup
    // below must be given the same project path.
    for (int n = 0; n < 500; ++n) entry.store.items.push_back(make_item(random, n));
  });
  std::vector<double> known;
  for (int r = 0; r < runs * 5; ++r) {
    // Built before the clock starts. By default r stays below 100, so each text names a module
    // that a stored item also names, but its ending differs from the stored wording.
    const std::string text = "The " + word(random) + " " + word(random) + " of module" + std::to_string(r) + " is slow";
    const auto start = Clock::now();
    (void)vorod::learn::already_known(project.path(), text);
    known.push_back(ms(Clock::now() - start));
  }

  std::printf("== memory learning: 2 diffs of %zu KB (%zu lines, %zu pairs), %d runs\n", agent.size() / 1024,
              lines / static_cast<std::size_t>(runs), pairs / static_cast<std::size_t>(runs), runs);
  std::printf("  plain split into lines, median %.3f ms; parse_diff and corrections, median %.3f ms\n", median(floor),
              median(parse));
  // A ratio of two medians, hence the unit "x" in place of milliseconds.
  line("parse_diff + corrections against the plain split", median(parse) / median(floor), kDiffRatioTarget, "< 3x", "x");
  line("spot_candidate of a 100 KB prompt, median", median(spot), kSpotTarget, "< 1 ms");
  line("already_known against 500 items, median", median(known), kKnownTarget, "< 1 ms");
  // A missed target shows only in the printed verdict; the exit status stays 0.
  return 0;
}
