// What the daemon costs as idle sessions pile up: at 1, 50 and 200 sessions
// (each a program that waits and prints nothing), the daemon's threads and
// resident memory, and how long `voro ls` takes. The threads that sessions
// add, past the daemon's shared ones, are held to at most one a session.
//
//   session_scale [--voro PATH] [--counts 1,50,200] [--runs N] [--settle-ms N]
#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "bench/proc_memory.h"
#include "bench/timed_run.h"
#include "bench/tmux_server.h"
#include "bench/voro_server.h"
#include "tests/support/temp_home.h"

namespace {

constexpr int kColumns = 120;
constexpr int kRows = 40;
// Bounds the wait for the terminal holders at each count, not the whole run.
constexpr std::chrono::seconds kStartTimeout{60};
// Threads each session may add to the daemon's shared ones.
constexpr double kThreadsTarget = 1.0;

struct Options {
  std::optional<std::string> voro;
  // Must ascend, since measure keeps one daemon and only ever adds sessions to it.
  std::vector<int> counts = {1, 50, 200};
  int runs = 5;
  // Longer than a writer lingers once it has nothing more to write.
  std::chrono::milliseconds settle{3000};
};

// The Threads line of /proc/<pid>/status; none when it cannot be read.
std::optional<int> threads_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The number follows the eight characters of "Threads:", and stoi skips the tab before it, so
    // "Threads:\t12" gives 12.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return std::nullopt;
}

// One count's figures; threads and rss_kib are read from the daemon's own pid.
struct Row {
  int sessions = 0;
  int threads = 0;
  std::uint64_t rss_kib = 0;
  double ls_ms = 0;
};

// Fills one row per count against a single daemon. A failure at any count gives up the rows
// already taken and returns the error, while an interrupt seen between counts returns the rows so
// far.
Result<std::vector<Row>> measure(const std::filesystem::path& binary, const Options& o) {
  // Declared before the server, so it is destroyed after it and the home outlasts the server
  // object.
  test_support::TempHome home;
  Result<bench::VoroServer> server = bench::VoroServer::start(binary);
  if (!server) return std::move(server).error();
  std::vector<Row> rows;
  // Carries over from count to count: with 1, 50 and 200 the rounds create 1, 49 and 150 sessions.
  int made = 0;
  for (int count : o.counts) {
    if (harness::interrupted()) break;
    for (; made < count; ++made) {
      Result<proto::SessionId> id = server->create_session(bench::kIdle, home.path(), kColumns, kRows);
      if (!id) return std::move(id).error();
    }
    Result<harness::Clock::time_point> up = harness::poll_until(
        "waiting for " + std::to_string(count) + " terminal holders", std::chrono::milliseconds(20), kStartTimeout,
        [&]() -> Result<bool> { return server->holders().size() >= static_cast<std::size_t>(count); });
    if (!up) return std::move(up).error();
    // Sampling straight after start-up would also count threads that are about to end.
    std::this_thread::sleep_for(o.settle);
    Row row;
    row.sessions = count;
    std::optional<int> threads = threads_of(server->pid());
    Result<proc_memory::Usage> usage = proc_memory::usage(server->pid());
    if (!threads || !usage) return Error("cannot read the daemon's /proc entries");
    row.threads = *threads;
    row.rss_kib = usage->rss_kib;
    // The timed callback returns nothing, so the first failure is kept here and checked after the
    // median. Without that check, the time of a failed `voro ls` would pass for a measurement.
    std::optional<Error> failed;
    row.ls_ms = timed_run::median_ms(o.runs, [&] {
      Result<timed_run::Run> run = timed_run::run_once({binary.string(), "ls"});
      if (!run && !failed) failed = run.error();
    });
    if (failed) return *failed;
    rows.push_back(row);
  }
  return rows;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  const std::vector<harness::Flag> flags = {
      {"--voro", [&](const std::string& v) { o.voro = v; }},
      {"--counts",
       [&](const std::string& v) {
         // A given list replaces the defaults instead of adding to them. An empty value leaves no
         // counts, and so no rows.
         o.counts.clear();
         std::stringstream in(v);
         for (std::string part; std::getline(in, part, ',');) o.counts.push_back(harness::at_least(part, 1));
       }},
      {"--runs", [&](const std::string& v) { o.runs = harness::at_least(v, 1); }},
      {"--settle-ms", [&](const std::string& v) { o.settle = std::chrono::milliseconds(harness::at_least(v, 0)); }},
  };
  if (!harness::parse_flags(argc, argv, flags,
                            "session_scale [--voro PATH] [--counts 1,50,200] [--runs N] [--settle-ms N]")) {
    return std::nullopt;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse(argc, argv);
  if (!options) return 2;
  harness::catch_interrupts();
  Result<std::filesystem::path> binary = harness::voro_binary(options->voro);
  if (!binary) {
    std::fprintf(stderr, "session_scale: %s\n", binary.error().text().c_str());
    return 1;
  }
  std::printf("session scale: idle sessions (%s), %dx%d; voro ls median of %d runs\n", bench::kIdle, kColumns, kRows,
              options->runs);
  Result<std::vector<Row>> rows = measure(*binary, *options);
  if (!rows) {
    std::printf("  not measured: %s\n", rows.error().text().c_str());
    return 1;
  }
  std::printf("  %8s %8s %10s %10s\n", "sessions", "threads", "RSS KiB", "voro ls ms");
  for (const Row& r : *rows) std::printf("  %8d %8d %10llu %10.1f\n", r.sessions, r.threads,
                                         static_cast<unsigned long long>(r.rss_kib), r.ls_ms);
  // The slope needs two rows with more sessions in the last, which also keeps the divisor above
  // zero. Taking the difference cancels the threads the daemon has anyway: 12 threads at 1 session
  // and 211 at 200 give 199 / 199 = 1.00, which just meets the target.
  if (rows->size() >= 2 && rows->back().sessions > rows->front().sessions) {
    const Row& a = rows->front();
    const Row& b = rows->back();
    const double n = b.sessions - a.sessions;
    const double per = (b.threads - a.threads) / n;
    std::printf("  threads a session (%d to %d sessions): %.2f, target <= %.2f %s\n", a.sessions, b.sessions, per,
                kThreadsTarget, harness::verdict(per <= kThreadsTarget));
    // The unsigned sizes become doubles before the subtraction, so a daemon that shrank shows a
    // negative figure instead of wrapping round.
    std::printf("  RSS a session: %.0f KiB; voro ls at %d sessions over %d: %.2f\n",
                (double(b.rss_kib) - double(a.rss_kib)) / n, b.sessions, a.sessions,
                a.ls_ms > 0 ? b.ls_ms / a.ls_ms : 0.0);
  }
  // 130 is the shell's convention for a program ended by SIGINT (128 + 2). A missed target is only
  // printed and does not change the exit code.
  return harness::interrupted() ? 130 : 0;
}
