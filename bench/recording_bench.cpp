// What the daemon does with a session's output besides the screen model:
// the recording (session.cast) of each chunk as it arrives, measured on the
// same inputs and chunk size as the screen model's feed benchmarks, so the
// two throughputs compare directly.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "bench/micro.h"
#include "bench/workload.h"
#include "cli/daemon/recording/recording.h"
#include "tests/support/temp_home.h"

namespace {

// Output bytes recorded per second, with no secret stored (no masking). A
// fresh recording each round keeps it below its size limit.
void BM_RecordOutput(benchmark::State& state, micro::Maker make) {
  const std::string& bytes = micro::input(make);
  test_support::TempDir dir("voro-bench");
  const record::NoMasking masker;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(dir.path() / record::kFileName);
    auto recorder = record::Recorder::open(dir.path(), 200, 50);
    if (!recorder) {
      state.SkipWithError(recorder.error().text().c_str());
      break;
    }
    state.ResumeTiming();
    micro::in_chunks(bytes, [&](std::string_view chunk) { (*recorder)->output(masker, chunk); });
    (*recorder)->flush();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK_CAPTURE(BM_RecordOutput, plain, workload::plain_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecordOutput, coloured, workload::coloured_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecordOutput, mixed, workload::mixed)->Unit(benchmark::kMillisecond);

}  // namespace
