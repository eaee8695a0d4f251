// Masking stored secrets in terminal output, with 50 stored values of 20 to
// 64 characters (varied first bytes), 10 of which the output holds: the
// stream masker over 1 MiB of mixed terminal output in 4 KiB reads (what the
// session's feed and the recorder each do), and the screen search over the
// text of a full 200x50 screen.
// Target for the stream: within 15% of the feed's budget, that is at least
// several hundred MB/s, so that a masked session keeps pace with an
// unmasked one.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/workload.h"
#include "core/vault/index.h"
#include "core/vault/terminal_mask.h"

namespace {

constexpr std::uint64_t kSeed = 7;

const vault::SecretIndex& index() {
  static const vault::SecretIndex built = vault::index_values(workload::secret_values(50, kSeed));
  return built;
}

const std::string& output() {
  static const std::string text = [] {
    std::vector<std::string> values = workload::secret_values(50, kSeed);
    values.resize(10);
    return workload::with_values(workload::mixed(1 << 20, kSeed), values);
  }();
  return text;
}

void BM_mask_stream(benchmark::State& state) {
  const std::string& text = output();
  constexpr std::size_t kRead = 4096;
  std::size_t out = 0;
  for (auto _ : state) {
    vault::StreamMask mask;
    for (std::size_t at = 0; at < text.size(); at += kRead) {
      out += vault::mask_stream(mask, index(), std::string_view(text).substr(at, kRead)).size();
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_find_on_screen(benchmark::State& state) {
  // A screen's text: 50 lines of 200 characters, two of them holding a value.
  std::string screen;
  const std::string plain = workload::plain_text(200 * 50, kSeed);
  std::vector<std::string> values = workload::secret_values(50, kSeed);
  for (int line = 0; line < 50; ++line) {
    std::string row = plain.substr(static_cast<std::size_t>(line) * 200, 200);
    for (char& c : row) c = c == '\n' || c == '\r' ? ' ' : c;
    if (line == 10 || line == 40) row.replace(20, values[line / 10].size(), values[line / 10]);
    screen += row + "\n";
  }
  std::size_t found = 0;
  for (auto _ : state) {
    found = vault::find_on_screen(index(), screen).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["ranges"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * screen.size()));
}

BENCHMARK(BM_mask_stream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_find_on_screen)->Unit(benchmark::kMicrosecond);

}  // namespace
