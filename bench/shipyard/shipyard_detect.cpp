// bench/shipyard: what a detection of the agent CLIs costs when nothing
// changed since the last one (after a job, on a refresh, on the watch's
// demand): the same eight path lookups and status queries and the listing
// of the three version stores, without starting any program. At most 2x
// that floor; a detection that started a CLI again aborts the run.
//
// Medians of --runs runs (200 by default); PASS or MISS.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/harness.h"
#include "cli/daemon/shipyard/shipyard.h"
#include "core/paths.h"
#include "core/shipyard/catalogue.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

std::size_t runs_counted(const fs::path& log) {
  std::ifstream in(log);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }}},
                            "shipyard_detect [--runs N]")) {
    return 2;
  }
  test_support::TempHome home;
  test_support::TempDir user("voro-bench-user");
  test_support::ScopedEnv user_home("HOME", user.path().string());
  const fs::path bin = user.path() / "bin";
  const fs::path log = user.path() / "ran";
  fs::create_directories(bin);
  for (proto::AgentKind kind : shipyard::kLookedAfter) {
    const fs::path cli = bin / std::string(shipyard::command_name(kind));
    std::ofstream(cli) << "#!/bin/sh\necho ran >> '" << log.string() << "'\necho 1.0.0\n";
    fs::permissions(cli, fs::perms::owner_all);
  }
  fs::create_directories(user.path() / ".local/share/claude/versions");
  std::ofstream(user.path() / ".local/share/claude/versions/1.0.0") << "x";
  const std::string search = (paths::clis_dir() / "bin").string() + ":" + bin.string() + ":/usr/bin:/bin";
  shipyard::yard().login = {{"PATH", search}, {"HOME", user.path().string()}};

  shipyard::detect(nullptr);  // the first one asks every CLI its version
  const std::size_t asked = runs_counted(log);
  if (asked != shipyard::kLookedAfter.size()) std::abort();

  const std::string plain = bin.string() + ":/usr/bin:/bin";
  const double floor = harness::median_seconds(runs, [&] {
    for (proto::AgentKind kind : shipyard::kLookedAfter) {
      std::optional<fs::path> hit = paths::find_executable(shipyard::command_name(kind), plain);
      if (!hit) std::abort();
      std::error_code ec;
      const fs::path real = fs::canonical(*hit, ec);
      struct stat st {};
      (void)::stat(real.c_str(), &st);
    }
    for (const char* store : {".local/share/claude/versions", ".codex/packages/standalone/releases",
                              ".local/share/cursor-agent/versions"}) {
      std::error_code ec;
      for (fs::directory_iterator it(user.path() / store, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        (void)fs::is_regular_file(it->path(), ec);
      }
    }
  });
  const double again = harness::median_seconds(runs, [] { shipyard::detect(nullptr); });
  if (runs_counted(log) != asked) std::abort();  // a detection with nothing changed starts no program
  harness::time_row("Detection with nothing changed, beside its lookups and status queries", again, floor, 2.0);
  return 0;
}
