// Reading a project's board: the newest 60 notes of a board that has grown
// to 100,000 lines, beside one of 1,000 lines. The reader parses from the end
// and stops at the sixtieth note, so both should cost about the same.
// Target: the 100,000-line board under 25 ms, parsing no more than for 1,000.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/daemon/board/board.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace {

void BM_board_load(benchmark::State& state) {
  test_support::TempHome home;
  test_support::TempDir project{"voro-project"};
  const std::filesystem::path file = paths::board_dir(project.path());
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      out << R"({"at":)" << 1700000000000 + i
          << R"(,"from":"67e55044-10b1-426f-9247-bb680e5fe0c8","author":"Claude Code","text":"Finished the login )"
             R"(form; the tests pass and the branch is pushed, note )"
          << i << "\"}\n";
    }
  }
  std::size_t posts = 0;
  for (auto _ : state) {
    posts = board::load(project.path()).size();
    benchmark::DoNotOptimize(posts);
  }
  state.counters["posts"] = static_cast<double>(posts);
}
BENCHMARK(BM_board_load)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
