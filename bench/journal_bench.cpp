// The session's output journal: what keeping every read of the terminal in
// output.journal costs, per MiB, at the sizes a pseudo-terminal read gives
// (4 KiB, common under a flood) and at the reader's whole buffer (64 KiB).
// Each round appends 64 MiB and trims as the screen saves would, every 4 MiB.
// And how long an append can wait for a trim.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "cli/daemon/journal/journal.h"
#include "tests/support/temp_home.h"

namespace {

void BM_JournalAppend(benchmark::State& state) {
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  const std::size_t total = 64u << 20;
  const std::string bytes(chunk, 'x');
  test_support::TempDir dir("voro-bench");
  for (auto _ : state) {
    state.PauseTiming();
    auto made = journal::Journal::create(dir.path(), journal::Contents{}, 0);
    if (!made) {
      state.SkipWithError(made.error().text().c_str());
      break;
    }
    std::shared_ptr<journal::Journal> j = std::move(*made);
    state.ResumeTiming();
    for (std::size_t done = 0; done < total; done += chunk) {
      j->append(bytes, bytes.size());
      if (j->save_due()) {
        j->mark_cast({j->end(), 0, 0, 0});
        j->mark_screen({j->end(), 0, 0});
        j->trim();
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.counters["per_MiB"] = benchmark::Counter(static_cast<double>(state.iterations() * (total >> 20)),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_JournalAppend)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// The longest one 64 KiB append waits while a trim runs that keeps 4 MiB
// (the screen mark that far behind, as when a save under a flood took a
// while): the reader must not wait for the trim's copy.
void BM_JournalAppendDuringTrim(benchmark::State& state) {
  const std::string bytes(64 * 1024, 'x');
  test_support::TempDir dir("voro-bench");
  double longest = 0;
  for (auto _ : state) {
    auto made = journal::Journal::create(dir.path(), journal::Contents{}, 0);
    if (!made) {
      state.SkipWithError(made.error().text().c_str());
      break;
    }
    std::shared_ptr<journal::Journal> j = std::move(*made);
    const std::uint64_t mark = j->end();
    for (int i = 0; i < 64; ++i) j->append(bytes, bytes.size());
    j->mark_cast({mark, 0, 0, 0});
    j->mark_screen({mark, 0, 0});
    std::atomic<bool> done{false};
    std::thread trim([&] {
      j->trim();
      done = true;
    });
    // At a terminal's pace: 64 KiB every 300 us is about 200 MiB/s.
    for (auto next = std::chrono::steady_clock::now(); !done; next += std::chrono::microseconds(300)) {
      std::this_thread::sleep_until(next);
      const auto start = std::chrono::steady_clock::now();
      j->append(bytes, bytes.size());
      longest = std::max(longest, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    trim.join();
  }
  state.counters["longest_append_us"] = longest;
}
BENCHMARK(BM_JournalAppendDuringTrim)->Unit(benchmark::kMillisecond);

}  // namespace
