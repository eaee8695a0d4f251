// Reading a 20 MB Claude Code transcript: the whole reader (parse_transcript
// over every line) against parsing the same lines with the JSON parser
// alone. Target: the reader within 1.5x of the bare parse, so that what it
// adds to the parse (views, clipping, the pending table) stays small.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/chat/transcript.h"

namespace {

// A working session's lines: requests, replies with thinking, shell calls
// with their output, edits with their structured patches, reads and searches.
const std::vector<std::string>& lines() {
  // Built on the first call and kept, so both benchmarks read the very same lines and neither
  // times their making.
  static const std::vector<std::string> built = [] {
    // 20 MiB, or 20,971,520 bytes. The total is tested between batches, so the last batch may run
    // past it.
    constexpr std::size_t kBytes = 20u << 20;
    std::vector<std::string> out;
    std::size_t total = 0;
    std::string output;
    // The doubled backslash puts a backslash and an n into the text, which is a newline escape
    // once inside the JSON string; a real newline there would make the JSON invalid.
    for (int i = 0; i < 60; ++i) output += "src/module_" + std::to_string(i) + ".cpp:12: warning: unused variable\\n";
    std::string patch;
    // Each round adds three quoted strings, a context, a removed and an added line, 60 in all. The
    // first round leaves out the leading comma so that the array around them stays valid.
    for (int i = 0; i < 20; ++i) patch += std::string(i == 0 ? "" : ",") + "\" context line " + std::to_string(i) + "\",\"-old " + std::to_string(i) + "\",\"+new " + std::to_string(i) + "\"";
    for (int n = 0; total < kBytes; ++n) {
      const std::string id = std::to_string(n);
      const std::string at = R"("timestamp":"2025-03-01T12:00:00.000Z")";
      // Calls and results are paired by id within a batch. For n = 7, the call b7 is answered by
      // the line r7, and the calls d7 and g7, made in one message, are both answered by p7.
      // Putting n into each id keeps the batches distinct, and a changed id must be changed on
      // both sides.
      const std::string batch[] = {
          R"({"type":"user","uuid":"u)" + id + R"(",)" + at + R"(,"message":{"role":"user","content":"Please fix the failing build in module )" + id + R"( and run the tests again"}})",
          R"({"type":"assistant","uuid":"a)" + id + R"(",)" + at + R"(,"message":{"role":"assistant","content":[{"type":"thinking","thinking":"The build fails because the header moved; update the include and rerun."},{"type":"text","text":"I'll look at the build output first."},{"type":"tool_use","id":"b)" + id + R"(","name":"Bash","input":{"command":"make -j8 2>&1 | tail -60","description":"Build"}}]}})",
          R"({"type":"user","uuid":"r)" + id + R"(",)" + at + R"(,"toolUseResult":{"stdout":")" + output + R"(","stderr":"","interrupted":false},"message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"b)" + id + R"(","content":")" + output + R"("}]}})",
          R"({"type":"assistant","uuid":"e)" + id + R"(",)" + at + R"(,"message":{"content":[{"type":"tool_use","id":"d)" + id + R"(","name":"Edit","input":{"file_path":"src/module.cpp","old_string":"#include \"old.h\"","new_string":"#include \"new.h\""}},{"type":"tool_use","id":"g)" + id + R"(","name":"Grep","input":{"pattern":"old.h","path":"src"}}]}})",
          R"({"type":"user","uuid":"p)" + id + R"(",)" + at + R"(,"toolUseResult":{"filePath":"src/module.cpp","type":"update","structuredPatch":[{"oldStart":1,"newStart":1,"lines":[)" + patch + R"(]}]},"message":{"content":[{"type":"tool_result","tool_use_id":"d)" + id + R"(","content":"The file has been updated."},{"type":"tool_result","tool_use_id":"g)" + id + R"(","content":"src/a.cpp\nsrc/b.cpp"}]}})",
      };
      for (const std::string& line : batch) {
        // The extra byte stands for the newline that would end the line in a file; both benchmarks
        // count it the same way.
        total += line.size() + 1;
        out.push_back(line);
      }
    }
    return out;
  }();
  return built;
}

void BM_transcript_json_only(benchmark::State& state) {
  const auto& all = lines();
  std::size_t bytes = 0;
  for (const std::string& line : all) bytes += line.size() + 1;
  for (auto _ : state) {
    std::size_t objects = 0;
    for (const std::string& line : all) {
      // The false turns exceptions off: a line that does not parse gives a discarded value, which
      // is not an object and so is not counted.
      const auto value = nlohmann::ordered_json::parse(line, nullptr, false);
      objects += value.is_object() ? 1 : 0;
    }
    // Using the count keeps the compiler from dropping the parses as dead work.
    benchmark::DoNotOptimize(objects);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_transcript_reader(benchmark::State& state) {
  const auto& all = lines();
  std::size_t bytes = 0;
  for (const std::string& line : all) bytes += line.size() + 1;
  for (auto _ : state) {
    // A new reader for each pass, since every pass feeds the same ids again and should start
    // without the state of the one before.
    chat::TranscriptReader reader(chat::TranscriptKind::Claude);
    std::size_t items = 0;
    // Lines go in file order, so a result reaches the reader after the call it answers.
    for (const std::string& line : all) items += chat::parse_transcript(reader, line).size();
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // The label is only printed; the ratio is left for whoever reads the two times.
  state.SetLabel("target: at most 1.5x the time of BM_transcript_json_only");
}

}  // namespace

// The bare parse is registered first, so its row stands above the reader's, in the same unit.
BENCHMARK(BM_transcript_json_only)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_transcript_reader)->Unit(benchmark::kMillisecond);
