// bench/transcript_text.h: the text of agents' transcripts that the secret
// benchmarks read: prose in English, Portuguese and Spanish, shell lines,
// JSON records and URLs, with a few secrets among them. The same arguments
// give the same bytes.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace transcript_text {

// Mixed transcript text of `bytes` bytes at most, ending on a character
// boundary; with `breaks` false every line break becomes a space (a minified
// file, a long tool output).
std::string transcript(std::size_t bytes, bool breaks);

// The two texts every secret benchmark reads, made once: 1 MiB of transcript,
// or 100 KB of it without a line break.
const std::string& sample(bool long_line);

// Runs `fn` on a sample and reports the bytes per second, what `fn` counted
// and the target of that sample.
template <class Fn>
void measure(benchmark::State& state, bool long_line, Fn&& fn) {
  const std::string& text = sample(long_line);
  std::size_t found = 0;
  for (auto _ : state) {
    found = fn(text);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["found"] = static_cast<double>(found);
  state.SetLabel(long_line ? "target: under 200 ms" : "target: at least 20 MB/s");
}

}  // namespace transcript_text
