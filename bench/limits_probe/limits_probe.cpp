// bench/limits_probe: what one reading of the agents' plan limits costs.
//
// 1. The Claude Code probe of a stand-in CLI that answers its usage request
//    at once, beside the floor of starting that same CLI, giving it the same
//    line and reading its output to the end: at most 1.5x (the probe adds
//    the look at .claude.json, the JSON reading and the stop of the group).
// 2. Codex's session-file fallback on a 64 MiB file whose last rate-limit
//    record stands near its end, beside the same on a 6.4 MiB file: at most
//    1.2x, since only the file's tail is read.
//
// Medians of --runs runs (15 by default); PASS or MISS per row.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "cli/daemon/limits/probe.h"
#include "tests/support/limits_fakes.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
// A Codex home whose one session file is `size` bytes of records without
// limits, then the fixture's newest session (its last token_count a few
// hundred bytes from the end).
fs::path codex_home_of(const fs::path& under, std::size_t size) {
  const fs::path home = under / ".codex";
  const fs::path fixture = test_support::copy_codex_sessions(under / "fixture");
  const std::string tail = test_support::file_text(fixture);
  const fs::path file = home / "sessions/2026/12/28" / fixture.filename();
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string filler = R"({"timestamp":"2026-12-28T09:00:00.000Z","type":"response_item","payload":{"type":"function_call_output","output":")" +
                             std::string(2000, 'x') + "\"}}\n";
  for (std::size_t written = 0; written + tail.size() < size; written += filler.size()) out << filler;
  out << tail;
  return home;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }}},
                            "limits_probe [--runs N]")) {
    return 2;
  }
  test_support::TempHome home;  // VORO_HOME: the probes' own folder
  const fs::path cli = test_support::install_limits_fake(home.path() / "bin", "claude", "claude-answers",
                                                         {{"five_hour_reset", "2026-12-29T17:30:00Z"}});
  const limits::Env env{{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
  const std::vector<std::string> args{"-p", "--input-format", "stream-json", "--output-format", "stream-json"};
  const std::string request =
      R"({"type":"control_request","request_id":"voro-limits","request":{"subtype":"get_usage","skip_behaviors":true}})"
      "\n";

  const double floor_spawn = harness::median_seconds(runs, [&] {
    auto started = limits::start_probe(cli, args, env, {}, true, 30);
    auto* child = std::get_if<limits::ProbeChild>(&started);
    if (!child) std::abort();
    child->write(request);
    child->close_input();
    if (child->read_all().find("control_response") == std::string::npos) std::abort();
    child->stop();
  });
  const double probe = harness::median_seconds(runs, [&] {
    const limits::ProbeResult result = limits::probe_claude(cli, env, 0);
    const auto* reading = std::get_if<limits::LimitReading>(&result);
    if (!reading || reading->windows.size() != 2) std::abort();
  });
  harness::time_row("Claude Code probe, a CLI answering at once", probe, floor_spawn, 1.5);

  const fs::path small = codex_home_of(home.path() / "small", 64 * 1024 * 1024 / 10);
  const fs::path large = codex_home_of(home.path() / "large", 64 * 1024 * 1024);
  const auto read_of = [&](const fs::path& codex_home) {
    return [codex_home] {
      const auto reading = limits::codex_session_reading(codex_home);
      if (!reading || reading->windows.size() != 2) std::abort();
    };
  };
  const double floor_small = harness::median_seconds(runs * 4, read_of(small));
  const double on_large = harness::median_seconds(runs * 4, read_of(large));
  harness::time_row("Codex session fallback, 64 MiB beside 6.4 MiB", on_large, floor_small, 1.2);
  return 0;
}
