// Micro-benchmarks of the screen model: how fast term::Terminal takes each
// kind of output, how scrolling costs once the scrollback is full, and what
// reading the whole model back (snapshot, text, resize) costs. The terminal
// is 200 x 50 with the default 10,000-line scrollback, and input is fed in
// 4 KiB pieces, as a pseudo-terminal read delivers it.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/micro.h"
#include "bench/workload.h"
#include "cli/daemon/term/snapshot.h"
#include "cli/daemon/term/terminal.h"

namespace {

using micro::Maker;

constexpr int kColumns = 200;
constexpr int kRows = 50;

void feed_all(term::Terminal& t, std::string_view bytes) {
  micro::in_chunks(bytes, [&t](std::string_view chunk) { t.feed(chunk); });
}

term::Terminal make_terminal(std::size_t scrollback = 10000) {
  return term::Terminal({.columns = kColumns, .rows = kRows, .scrollback = scrollback});
}

// A terminal whose scrollback is full of coloured lines, as after a long session.
term::Terminal full_terminal() {
  static const std::string fill = workload::coloured_text(3 << 20, micro::kSeed + 1);
  term::Terminal t = make_terminal();
  feed_all(t, fill);
  return t;
}

// Feed throughput in bytes per second. The input goes through once before
// timing, so the scrollback is full and pens are interned, as in a session
// that has run for a while.
void BM_Feed(benchmark::State& state, Maker make) {
  const std::string& bytes = micro::input(make);
  term::Terminal t = make_terminal();
  feed_all(t, bytes);
  for (auto _ : state) feed_all(t, bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["scrollback"] = static_cast<double>(t.history_size());
}
BENCHMARK_CAPTURE(BM_Feed, plain, workload::plain_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Feed, coloured, workload::coloured_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Feed, truecolour, workload::truecolour_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Feed, cursor_moves, workload::cursor_moves)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Feed, wide_utf8, workload::wide_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Feed, mixed, workload::mixed)->Unit(benchmark::kMillisecond);

// Lines scrolled per second: 80-column lines fed to the bottom row. With a
// full scrollback each line pushes one in and drops the oldest; without one
// the line is only lost; inside a scroll region the lines never reach it.
enum class ScrollKind { FullScrollback, NoScrollback, Region };

void BM_Scroll(benchmark::State& state, ScrollKind kind) {
  constexpr int kLines = 2000;
  static const std::string lines = [] {
    std::string out;
    for (int i = 0; i < kLines; ++i) out += "\x1b[32m" + std::string(74, 'a' + i % 26) + "\x1b[0m " + std::to_string(i % 100000 + 10000) + "\r\n";
    return out;
  }();
  term::Terminal t = kind == ScrollKind::FullScrollback ? full_terminal() : make_terminal(0);
  if (kind == ScrollKind::Region) t.feed("\x1b[5;45r\x1b[45;1H");
  for (auto _ : state) feed_all(t, lines);
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.counters["scrollback"] = static_cast<double>(t.history_size());
}
BENCHMARK_CAPTURE(BM_Scroll, full_scrollback, ScrollKind::FullScrollback)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Scroll, no_scrollback, ScrollKind::NoScrollback)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Scroll, region, ScrollKind::Region)->Unit(benchmark::kMicrosecond);

// The snapshot an attaching client gets: the whole screen and scrollback.
void BM_Snapshot(benchmark::State& state) {
  const term::Terminal t = full_terminal();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string snap = term::terminal_snapshot(t);
    size = snap.size();
    benchmark::DoNotOptimize(snap);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["snapshot_bytes"] = static_cast<double>(size);
  state.counters["scrollback"] = static_cast<double>(t.history_size());
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

// What a screen save holds the session's lock for: a copy of the model, which
// the snapshot is then taken from with the lock released.
void BM_Copy(benchmark::State& state) {
  const term::Terminal t = full_terminal();
  for (auto _ : state) {
    term::Terminal copy = t.copy();
    benchmark::DoNotOptimize(copy.history_size());
  }
  state.counters["model_KiB"] = static_cast<double>(t.memory_bytes()) / 1024.0;
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMicrosecond);

// Rebuilding a model from a snapshot, as a restarted daemon does from screen.bin.
void BM_SnapshotRestore(benchmark::State& state) {
  const std::string snap = term::terminal_snapshot(full_terminal());
  for (auto _ : state) {
    term::Terminal t = make_terminal();
    feed_all(t, snap);
    benchmark::DoNotOptimize(t.history_size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * snap.size()));
}
BENCHMARK(BM_SnapshotRestore)->Unit(benchmark::kMillisecond);

// The screen as text: with the scrollback (a full capture), and the visible
// screen only (what a poll for a prompt reads).
void BM_ScreenLines(benchmark::State& state, bool with_scrollback) {
  const term::Terminal t = full_terminal();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = term::screen_lines(t, with_scrollback);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["text_bytes"] = static_cast<double>(size);
}
BENCHMARK_CAPTURE(BM_ScreenLines, with_scrollback, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScreenLines, screen_only, false)->Unit(benchmark::kMicrosecond);

// A window resized narrower and back: both reflow the full scrollback.
void BM_ResizeReflow(benchmark::State& state) {
  term::Terminal t = full_terminal();
  for (auto _ : state) {
    t.resize(120, kRows);
    t.resize(kColumns, kRows);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.counters["scrollback"] = static_cast<double>(t.history_size());
}
BENCHMARK(BM_ResizeReflow)->Unit(benchmark::kMillisecond);

// Bytes held by the model with a full scrollback of coloured lines.
void BM_MemoryFullScrollback(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    term::Terminal t = full_terminal();
    bytes = t.memory_bytes();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["model_KiB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_MemoryFullScrollback)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
