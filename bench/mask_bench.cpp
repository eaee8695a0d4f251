// Masking stored secrets in terminal output, with 50 and 500 stored values
// of 20 to 64 characters (varied first bytes), 10 of which the output holds:
// the stream masker over 1 MiB of mixed terminal output in 4 KiB reads (what
// the session's feed and the recorder each do), and the screen search over
// the text of a full 200x50 screen. The same reads through a plain copy give
// the floor the stream is measured against.
// What it serves: a masked session within 10% (50 values) and 15% (500
// values) of an unmasked one's throughput (bench/session_throughput).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "core/vault/index.h"
#include "core/vault/terminal_mask.h"

namespace {

constexpr std::uint64_t kSeed = 7;

const vault::SecretIndex& index(std::size_t count) {
  static std::map<std::size_t, vault::SecretIndex> built;
  auto it = built.find(count);
  if (it == built.end()) it = built.emplace(count, vault::index_values(workload::secret_values(count, kSeed))).first;
  return it->second;
}

const std::string& output() {
  static const std::string text = [] {
    std::vector<std::string> values = workload::secret_values(50, kSeed);
    values.resize(10);
    return workload::with_values(workload::mixed(1 << 20, kSeed), values);
  }();
  return text;
}

constexpr std::size_t kRead = 4096;

void BM_copy_reads(benchmark::State& state) {
  const std::string& text = output();
  std::size_t out = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size(); at += kRead) {
      out += std::string(std::string_view(text).substr(at, kRead)).size();
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_mask_stream(benchmark::State& state) {
  const std::string& text = output();
  const vault::SecretIndex& values = index(static_cast<std::size_t>(state.range(0)));
  std::size_t out = 0;
  for (auto _ : state) {
    vault::StreamMask mask;
    for (std::size_t at = 0; at < text.size(); at += kRead) {
      out += vault::mask_stream(mask, values, std::string_view(text).substr(at, kRead)).size();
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
  const vault::SecretIndex& stored = index(static_cast<std::size_t>(state.range(0)));
  std::size_t found = 0;
  for (auto _ : state) {
    found = vault::find_on_screen(stored, screen).size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["ranges"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * screen.size()));
}

BENCHMARK(BM_copy_reads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mask_stream)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_find_on_screen)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
