// The spin watch's pure work: the fingerprint of a failed test run's output
// (1 MiB of a runner's report, the failing test near its end so that every
// line is read), and the action keys of 10,000 recorded shell commands.
// Target: the fingerprint under 20 ms, so that a chat reader's round that
// meets a huge test log still keeps pace.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/spin/failure.h"
#include "core/spin/spin.h"

namespace {

constexpr std::size_t kOutputBytes = 1 << 20;
constexpr std::size_t kCommands = 10000;

// A Jest-like report: passing suites with their console noise and stack
// frames, one failing test at the end, then the tally.
const std::string& runner_output() {
  static const std::string text = [] {
    std::string out;
    out.reserve(kOutputBytes + 4096);
    for (std::size_t suite = 0; out.size() < kOutputBytes; ++suite) {
      const std::string n = std::to_string(suite);
      out += "PASS src/module" + n + "/parser.test.ts (" + std::to_string(suite % 97) + ".12 s)\n";
      out += "  console.log\n    fetched 200 rows from http://localhost:3000/api/items?page=" + n + "\n\n";
      out += "      at Object.<anonymous> (src/module" + n + "/parser.test.ts:12:13)\n\n";
      for (int test = 0; test < 6; ++test) {
        out += "    \u2713 reads value " + std::to_string(test) + " of suite " + n + " (" + std::to_string(test + 3) +
               " ms)\n";
      }
    }
    out +=
        "FAIL src/lexer.test.ts\n"
        "  \u25CF lexer \u203A reads numbers\n\n"
        "    expect(received).toBe(expected) // Object.is equality\n\n"
        "    Expected: 3\n"
        "    Received: 4\n\n"
        "      10 |   const x = lex('3');\n"
        "    > 11 |   expect(x).toBe(3);\n"
        "         |             ^\n\n"
        "      at Object.<anonymous> (src/lexer.test.ts:11:13)\n\n"
        "Test Suites: 1 failed, 4000 passed, 4001 total\n"
        "Tests:       1 failed, 24000 passed, 24001 total\n"
        "Snapshots:   0 total\n"
        "Time:        48.2 s\n"
        "Ran all test suites.\n";
    return out;
  }();
  return text;
}

const std::vector<std::string>& recorded_commands() {
  static const std::vector<std::string> commands = [] {
    constexpr std::array<std::string_view, 20> kShapes = {
        "cd app && FOO=1 npm run test -- --watch=false",
        "npm test 2>&1 | tail -20",
        "git status",
        "git commit -m 'fix the parser'",
        "sudo -E env NODE_ENV=test timeout 300s pnpm exec jest --ci",
        "bash -lc 'cd x && cargo test --release'",
        "python -m pytest tests/test_a.py -x -q",
        "python3 manage.py migrate --noinput",
        "./scripts/build.sh release",
        "docker compose up -d",
        "kubectl -n prod apply -f deploy/app.yaml",
        "grep -rn \"TODO\" src | head -50",
        "sleep 5; curl -s localhost:3000/health",
        "xcodebuild -scheme App -destination 'platform=iOS Simulator,name=iPhone 15' test",
        "cargo build --manifest-path crates/core/Cargo.toml 2>&1 | grep -E '^(error|warning)'",
        "uv run pytest -k 'parse and not slow'",
        "if [ -f package.json ]; then npm ci; fi",
        "go test ./... -run TestParse -count=1",
        "make -C build -j8 all",
        "ls -la src/components/",
    };
    std::vector<std::string> out;
    out.reserve(kCommands);
    for (std::size_t i = 0; i < kCommands; ++i) {
      out.push_back(std::string(kShapes[i % kShapes.size()]) + (i % 3 == 0 ? " # run " + std::to_string(i) : ""));
    }
    return out;
  }();
  return commands;
}

void BM_failure_fingerprint(benchmark::State& state) {
  const std::string& output = runner_output();
  for (auto _ : state) {
    auto print = spin::failure_fingerprint(output);
    benchmark::DoNotOptimize(print);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
}

void BM_command_key(benchmark::State& state) {
  const std::vector<std::string>& commands = recorded_commands();
  std::size_t keyed = 0;
  for (auto _ : state) {
    keyed = 0;
    for (const std::string& command : commands) keyed += spin::command_key(command) ? 1 : 0;
    benchmark::DoNotOptimize(keyed);
  }
  state.counters["keyed"] = static_cast<double>(keyed);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * commands.size()));
}

BENCHMARK(BM_failure_fingerprint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_command_key)->Unit(benchmark::kMillisecond);

}  // namespace
