// What the daemon does with a session's output besides the screen model:
// the recording (session.cast) of each chunk as it arrives, measured on the
// same inputs and chunk size as the screen model's feed benchmarks, so the
// two throughputs compare directly.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "bench/workload.h"
#include "cli/daemon/recording.h"
#include "tests/support/temp_home.h"

namespace {

constexpr std::size_t kChunk = 4096;
constexpr std::size_t kInputBytes = 4 << 20;
constexpr std::uint64_t kSeed = 20240601;

using Maker = std::string (*)(std::size_t, std::uint64_t);

const std::string& input(Maker make) {
  static std::map<Maker, std::string> made;
  std::string& bytes = made[make];
  if (bytes.empty()) bytes = make(kInputBytes, kSeed);
  return bytes;
}

// Output bytes recorded per second, with no secret stored (no masking). A
// fresh recording each round keeps it below its size limit.
void BM_RecordOutput(benchmark::State& state, Maker make) {
  const std::string& bytes = input(make);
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
    for (std::size_t at = 0; at < bytes.size(); at += kChunk)
      (*recorder)->output(masker, std::string_view(bytes).substr(at, kChunk));
    (*recorder)->flush();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK_CAPTURE(BM_RecordOutput, plain, workload::plain_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecordOutput, coloured, workload::coloured_text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecordOutput, mixed, workload::mixed)->Unit(benchmark::kMillisecond);

}  // namespace
