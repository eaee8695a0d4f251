// The secret finders on what agents' transcripts hold: 1 MiB of prose, shell
// lines, JSON and URLs with a few secrets among them, and 100 KB of the same
// without a single line break (a minified file, a long tool output).
// Targets: at least 20 MB/s on the transcript; under 200 ms on the long line.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/transcript_text.h"
#include "core/central/secret.h"
#include "core/central/slots.h"

namespace {

using transcript_text::measure;

void BM_find_secrets(benchmark::State& state, bool long_line) {
  measure(state, long_line, [](const std::string& t) { return secret::find_secrets(t).size(); });
}
void BM_find_shapes(benchmark::State& state, bool long_line) {
  measure(state, long_line, [](const std::string& t) { return secret::find_shapes(t).size(); });
}
void BM_locate_text(benchmark::State& state, bool long_line) {
  measure(state, long_line,
          [](const std::string& t) { return secret::locate(t, central::Format::Markdown{false}).size(); });
}
// A one-line text is one JSON comment once a URL's "//" opens it: only the transcript.
void BM_locate_json(benchmark::State& state, bool long_line) {
  measure(state, long_line, [](const std::string& t) { return secret::locate(t, central::Format::Jsonc{}).size(); });
}

BENCHMARK_CAPTURE(BM_find_secrets, transcript_1MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_find_secrets, one_line_100KB, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_find_shapes, transcript_1MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_find_shapes, one_line_100KB, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_locate_text, transcript_1MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_locate_text, one_line_100KB, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_locate_json, transcript_1MiB, false)->Unit(benchmark::kMillisecond);

}  // namespace
