// The detectors of secrets stated in words, and the project memory's join of
// all three finders, on the transcript text the secret finder is measured on.
// Targets: at least 20 MB/s on the 1 MiB transcript; under 200 ms on the
// 100 KB text without a line break.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/transcript_text.h"
#include "core/central/secret_prose.h"
#include "core/memory/secret_spans.h"

namespace {

using transcript_text::measure;

void BM_find_prose_secrets(benchmark::State& state, bool long_line) {
  measure(state, long_line, [](const std::string& t) { return secret::find_prose_secrets(t).size(); });
}
void BM_find_word_secrets(benchmark::State& state, bool long_line) {
  measure(state, long_line, [](const std::string& t) { return secret::find_word_secrets(t).size(); });
}
// All three finders in a row: no target of its own, the sum of theirs.
void BM_memory_secret_spans_prose_word(benchmark::State& state, bool long_line) {
  measure(state, long_line, [](const std::string& t) { return memory::secret_spans(t).size(); });
  state.SetLabel("the secret, prose and word finders together");
}

BENCHMARK_CAPTURE(BM_find_prose_secrets, transcript_1MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_find_prose_secrets, one_line_100KB, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_find_word_secrets, transcript_1MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_find_word_secrets, one_line_100KB, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_memory_secret_spans_prose_word, transcript_1MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_memory_secret_spans_prose_word, one_line_100KB, true)->Unit(benchmark::kMillisecond);

}  // namespace
