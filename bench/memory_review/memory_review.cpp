// The turn reviewer's costs, in process. (1) The local check of a turn: a
// diff of about 5 MB of added TypeScript (code, comments, strings, imports)
// read with parse_diff and checked with avoid_hits against the avoid entries
// of 50 decisions, beside one word_matcher pass of one entry over the same
// added lines; target: at most 4 times that pass. (2) The turn end's query
// of the paths worth a review, with 500 items in the project's memory and a
// turn of 200 changed paths; the query holds the memory cache lock for part
// of its time, so its whole time bounds the hold; target: under 1 ms.
//
//   memory_review [--mib N] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "cli/daemon/memory/learn/review_queries.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/memory/avoid.h"
#include "core/memory/diff.h"
#include "core/times.h"
#include "tests/support/temp_home.h"

namespace {

using harness::Clock;

constexpr double kCheckOverPassTarget = 4.0;
constexpr double kPathsTargetMs = 1.0;

// Must keep at least 50 entries: code_line and item draw an index with random() % 50, and main
// takes the first 50 as the avoid list.
const std::vector<std::string> kPackages = {
    "moment",   "lodash",    "left-pad",  "request",   "jquery",   "underscore", "bluebird", "axios",
    "express",  "koa",       "hapi",      "mongoose",  "sequelize", "knex",      "redux",    "mobx",
    "rxjs",     "ramda",     "immutable", "chalk",     "colors",   "yargs",      "minimist", "commander",
    "uuid",     "nanoid",    "dayjs",     "luxon",     "date-fns", "classnames", "styled",   "emotion",
    "webpack",  "rollup",    "parcel",    "esbuild",   "babel",    "tslib",      "core-js",  "qs",
    "superagent", "got",     "node-fetch", "cheerio",  "puppeteer", "sharp",     "jimp",     "winston",
    "bunyan",   "pino"};

// One line of TypeScript; now and then a comment, a string or an import.
std::string code_line(std::mt19937& random, int n) {
  // A small template language: "{}" becomes a number, while "{{" and "}}" each become a single
  // brace.
  static const std::vector<std::string> kShapes = {
      "  const value{} = compute(input{}, options.depth + {});",
      "  if (result{} === undefined) { return fallback({}); }",
      "  // keeps the cache warm for the next {} requests",
      "  log.info(\"handled request {} in %d ms\", elapsed{});",
      "  items{}.forEach((item) => total += item.size * {});",
      "export function handler{}(req: Request, res: Response): void {{",
      "  /* the old path stayed for {} releases */",
      "  const url = 'https://example.test/api/v{}/items';",
      "}}",
      "import {{ helper{} }} from './helpers/helper{}';"};
  std::string shape = kShapes[random() % kShapes.size()];
  std::string out;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // The extra ++i, together with the loop's own, steps over both characters of the pair. For n =
    // 1000 the number is 1000 % 997 = 3, so the forEach shape starts "  items3.forEach". The
    // remainder keeps numbers to three digits.
    if (shape.compare(i, 2, "{}") == 0) {
      out += std::to_string(n % 997);
      ++i;
    } else if (shape.compare(i, 2, "{{") == 0 || shape.compare(i, 2, "}}") == 0) {
      out += shape[i];
      ++i;
    } else {
      out += shape[i];
    }
  }
  // One line in a thousand brings an avoided package back.
  if (random() % 1000 == 0) out = "import x" + std::to_string(n) + " from '" + kPackages[random() % 50] + "';";
  return out;
}

// Builds whole hunks and tests the size only between them, so the result can pass `bytes` by up to
// one hunk. The generator is seeded here, so the same size gives the same diff each time.
std::string big_diff(std::size_t bytes) {
  std::mt19937 random(7);
  std::string diff;
  int n = 0;
  for (int file = 0; diff.size() < bytes; ++file) {
    const std::string path = "src/module" + std::to_string(file) + "/index.ts";
    diff += "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n";
    for (int hunk = 0; hunk < 20 && diff.size() < bytes; ++hunk) {
      diff += "@@ -" + std::to_string(hunk * 60 + 1) + ",0 +" + std::to_string(hunk * 60 + 1) + ",40 @@\n";
      for (int line = 0; line < 40; ++line) diff += "+" + code_line(random, ++n) + "\n";
    }
  }
  return diff;
}

// Takes the fastest run rather than the median, since other load on the machine can only make a
// run slower. `runs` must be at least 1; with 0 the starting value of 1e300 would come back.
template <class F>
double best_ms(int runs, F&& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    work();
    best = std::min(best, harness::seconds(Clock::now() - start) * 1000.0);
  }
  return best;
}

memory::Memory item(std::mt19937& random, int n) {
  memory::Memory m;
  m.id = "m_" + std::to_string(n);
  const int shape = n % 5;
  // Of each five items one is a fact, two are decisions and two are preferences: 100, 200 and 200
  // of the 500.
  m.kind = shape == 0 ? memory::Kind::Fact : shape < 3 ? memory::Kind::Decision : memory::Kind::Preference;
  m.text = "Rule number " + std::to_string(n) + " about module " + std::to_string(random() % 400);
  // Half the decisions name a package to avoid, those with an even n such as 2 and 6: 100 of the
  // 500 items.
  if (m.kind == memory::Kind::Decision && n % 2 == 0) m.avoid = {kPackages[random() % 50]};
  // Every third item names no files. The src globs draw from the same 400 module numbers as the
  // changed paths in main, so some match; no changed path lies under lib/.
  if (n % 3 != 0) {
    m.files = {"src/module" + std::to_string(random() % 400) + "/*", "lib/part" + std::to_string(random() % 400) + ".ts"};
  }
  m.origin.by = memory::Author::You{};
  m.origin.via = n % 7 == 0 ? memory::Via::Extracted : memory::Via::Typed;
  // Ages run from 0 to 999 minutes, so the oldest item is under 17 hours old.
  m.origin.at = times::now_ms() - static_cast<std::uint64_t>(random() % 1000) * 60'000;
  m.status = memory::Status::Active{};
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  int mib = 5;
  int runs = 5;
  if (!harness::parse_flags(argc, argv,
                            {{"--mib", [&](const std::string& v) { mib = harness::at_least(v, 1); }},
                             {"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }}},
                            "memory_review [--mib N] [--runs N]"))
    return 2;

  std::printf("memory review\n");
  // The cast comes before the multiplication, because in int 2048 MiB would already overflow.
  const std::string diff = big_diff(static_cast<std::size_t>(mib) * 1024 * 1024);
  std::vector<std::string> avoid;
  for (int d = 0; d < 50; ++d) avoid.push_back(kPackages[static_cast<std::size_t>(d)]);
  std::size_t hits = 0;
  // Parses again in every run, so the figure held against the target includes both steps.
  const double check = best_ms(runs, [&] {
    const std::vector<memory::ChangedFile> files = memory::parse_diff(diff);
    hits = memory::avoid_hits(files, avoid).size();
  });
  const double parse = best_ms(runs, [&] { (void)memory::parse_diff(diff); });
  // One parse kept outside the clock, so that the plain pass and "avoid_hits alone" time only the
  // matching.
  const std::vector<memory::ChangedFile> files = memory::parse_diff(diff);
  std::size_t added = 0;
  std::size_t found = 0;
  for (const auto& f : files) {
    for (const auto& h : f.hunks) added += h.added.size();
  }
  const double pass = best_ms(runs, [&] {
    // Reset in each run, or the printed matches would be those of all runs added up.
    found = 0;
    for (const auto& f : files) {
      for (const auto& h : f.hunks) {
        for (std::string_view line : h.added) found += memory::word_matcher(line, "moment").size();
      }
    }
  });
  std::printf("  %.1f MiB of diff, %zu added lines, %zu hits against 50 decisions (%zu plain matches)\n",
              static_cast<double>(diff.size()) / (1024.0 * 1024.0), added, hits, found);
  std::printf("  %-44s %9.3f ms\n", "one word_matcher pass", pass);
  std::printf("  %-44s %9.3f ms\n", "parse_diff alone", parse);
  const double alone = best_ms(runs, [&] { hits = memory::avoid_hits(files, avoid).size(); });
  std::printf("  %-44s %9.3f ms\n", "avoid_hits alone", alone);
  const double ratio = check / pass;
  std::printf("  %-44s %9.3f ms  %.2fx the pass (target at most %.0fx) %s\n", "parse_diff + avoid_hits", check,
              ratio, kCheckOverPassTarget, harness::verdict(ratio <= kCheckOverPassTarget));

  test_support::TempHome home;
  vorod::DaemonState state;
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = proto::AgentKind::Claude;
  info.cwd = home.path();
  // The same path keys the memory entry filled below; with another one the session's project and
  // the 500 items would not meet.
  info.project = home.path();
  vorod::insert_session(state, std::make_shared<vorod::Session>(info));
  // Turns the reviewer on for this home before the first query is made.
  home.write("settings.json", "{\"memory_reviewer\": true}");
  std::mt19937 random(11);
  // The store is filled within the callback, which is where the cache entry is lent out.
  memory::with_entry(home.path(), [&](memory::CacheEntry& entry) {
    for (int n = 0; n < 500; ++n) entry.store.items.push_back(item(random, n));
  });
  std::vector<std::string> changed;
  for (int n = 0; n < 200; ++n) {
    const int shape = n % 10;
    if (shape == 0) {
      changed.push_back("docs/guide" + std::to_string(n) + ".md");
    } else if (shape == 1) {
      changed.push_back("packages/p" + std::to_string(n) + "/package-lock.json");
    } else {
      changed.push_back("src/module" + std::to_string(random() % 400) + "/file" + std::to_string(n) + ".ts");
    }
  }
  std::size_t paths = 0;
  // At least 20 runs even with the default of 5, as a call this short needs more tries to show its
  // best time.
  const double query = best_ms(std::max(runs, 20), [&] {
    // An empty result becomes an empty list, so "0 to review" in the output can also mean that the
    // query gave no answer at all.
    paths = vorod::learn::review_paths(state, info.id, changed).value_or(std::vector<std::string>{}).size();
  });
  std::printf("  500 items, 200 changed paths, %zu to review\n", paths);
  std::printf("  %-44s %9.3f ms  (target under %.0f ms) %s\n", "review_paths, whole call", query, kPathsTargetMs,
              harness::verdict(query < kPathsTargetMs));
  // The verdicts are only printed; a missed target doesn't change the exit code.
  return 0;
}
