// The session's output journal: what keeping every read of the terminal in
// output.journal costs, per MiB, at the sizes a pseudo-terminal read gives
// (4 KiB, common under a flood) and at the reader's whole buffer (64 KiB).
// Each round appends 64 MiB and trims as the screen saves would, every 4 MiB.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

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
      j->append(bytes);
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

}  // namespace
