// The fixed cost of everyday commands, which a user feels on every call:
// `voro ls`, `voro status` and `voro --version` against `tmux ls` and
// `tmux -V`, with a voro daemon and a tmux server both already running with
// the same number of idle sessions; and `voro hook claude` with a realistic
// event, run from inside a session as an agent runs it on every tool call,
// against `voro --version` run beside it in the same session: the hook
// should cost little more than starting the program. Each pair runs
// interleaved, the order alternating, after a warm-up; a row compares the
// medians (the hook's row: the median of each hook's time over the --version
// run beside it). It also prints what one idle terminal holder costs.
//
//   command_latency [--voro PATH] [--runs N] [--sessions N,M]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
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

namespace fs = std::filesystem;
using harness::Clock;

constexpr int kColumns = 120;
constexpr int kRows = 40;
constexpr int kHistory = 2000;
constexpr int kWarmUp = 5;
constexpr double kRatioTarget = 1.0;
constexpr double kHookRatioTarget = 1.2;
// The hook's pairs are short and their ratio spreads on a shared machine:
// this many of them for each run of the other rows.
constexpr int kHookRunsPerRun = 5;
constexpr double kHolderTargetKib = 300;
constexpr std::chrono::seconds kReadyTimeout{120};

// What Claude Code writes on standard input before a tool runs.
constexpr const char kHookEvent[] =
    R"({"session_id":"0b6f3c1e-2d4a-4f7e-9a1b-5c8d7e6f4a3b","transcript_path":"/home/dev/.claude/projects/)"
    R"(-work-app/0b6f3c1e.jsonl","cwd":"/work/app","hook_event_name":"PreToolUse","tool_name":"Bash",)"
    R"("tool_input":{"command":"git status --short"}})";

struct Options {
  std::optional<std::string> voro;
  int runs = 30;
  std::vector<int> sessions = {5, 200};
};

using timed_run::median;
using timed_run::ms;
using timed_run::Run;
using timed_run::run_once;

void print_header() {
  std::printf("  %-44s %9s %9s %7s %8s\n", "", "voro ms", "tmux ms", "ratio", "target");
}

void print_missing(const std::string& name, const Error& error) {
  std::printf("  %-44s not measured: %s\n", name.c_str(), error.text().c_str());
}

// Times `voro` against `tmux`, interleaved: even runs start with voro, odd
// runs with tmux, so that neither always follows the other's cache effects.
void compare(const std::string& name, const std::vector<std::string>& voro, const std::vector<std::string>& tmux,
             int runs) {
  std::vector<double> voro_ms, tmux_ms;
  for (int i = -kWarmUp; i < runs && !harness::interrupted(); ++i) {
    Result<Run> a = Error(""), b = Error("");
    if ((i & 1) == 0) {
      a = run_once(voro);
      b = run_once(tmux);
    } else {
      b = run_once(tmux);
      a = run_once(voro);
    }
    if (!a) return print_missing(name, a.error());
    if (!b) return print_missing(name, b.error());
    if (i < 0) continue;
    voro_ms.push_back(ms(a->took));
    tmux_ms.push_back(ms(b->took));
  }
  const double v = median(voro_ms), t = median(tmux_ms);
  const double ratio = t > 0 ? v / t : 0;
  std::printf("  %-44s %9.2f %9.2f %7.2f %8s %s\n", name.c_str(), v, t, ratio,
              ("<= " + std::to_string(kRatioTarget).substr(0, 3)).c_str(), harness::verdict(ratio <= kRatioTarget));
  std::fflush(stdout);
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

Result<bool> voro_lists(const fs::path& voro, int sessions) {
  Result<Run> listed = run_once({voro.string(), "ls"});
  if (!listed) return std::move(listed).error();
  return count_lines(listed->out) >= static_cast<std::size_t>(sessions);
}

// --- inside a session ----------------------------------------------------------
//
// The hook runs as an agent runs it: this program is the session's program,
// so the daemon sees the hook come from inside the session's terminal. Each
// round times `voro hook claude` and `voro --version`, the order alternating,
// and leaves "<hook ns> <version ns>" a line in the file it was given.

int hook_runner(const std::string& voro, int runs, const std::string& out) {
  const std::string event = kHookEvent;
  std::ostringstream lines;
  for (int i = -kWarmUp; i < runs; ++i) {
    Result<Run> hook = Error(""), version = Error("");
    if ((i & 1) == 0) {
      hook = run_once({voro, "hook", "claude"}, &event);
      version = run_once({voro, "--version"});
    } else {
      version = run_once({voro, "--version"});
      hook = run_once({voro, "hook", "claude"}, &event);
    }
    if (!hook || !version) {
      lines << "error " << (hook ? version : hook).error().text() << "\n";
      break;
    }
    auto ns = [](const Run& run) { return std::chrono::duration_cast<std::chrono::nanoseconds>(run.took).count(); };
    if (i >= 0) lines << ns(*hook) << " " << ns(*version) << "\n";
  }
  harness::leave_results(out, lines.str());
}

using harness::quoted;

void measure_hook(bench::VoroServer& server, const fs::path& voro, const fs::path& home, int runs) {
  const std::string name = "voro hook claude / --version, in a session";
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return print_missing(name, Error("cannot find this program: " + ec.message()));
  const fs::path out = home / "hook-times.txt";
  const std::string command = "exec " + quoted(self.string()) + " --hook-runner " + quoted(voro.string()) + " " +
                              std::to_string(runs) + " " + quoted(out.string());
  Result<proto::SessionId> id = server.create_session(command, home, kColumns, kRows);
  if (!id) return print_missing(name, id.error());
  Result<Clock::time_point> done = harness::poll_until(
      "waiting for the hook runs", std::chrono::milliseconds(50), kReadyTimeout,
      [&]() -> Result<bool> { return fs::exists(out); });
  if (!done) return print_missing(name, done.error());
  std::ifstream in(out);
  std::vector<double> hook_ms, version_ms, ratios;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("error")) return print_missing(name, Error(line.substr(6)));
    std::istringstream fields(line);
    double hook_ns = 0, version_ns = 0;
    if (!(fields >> hook_ns >> version_ns)) return print_missing(name, Error("unreadable result line: " + line));
    hook_ms.push_back(hook_ns / 1e6);
    version_ms.push_back(version_ns / 1e6);
    if (version_ns > 0) ratios.push_back(hook_ns / version_ns);
  }
  // Each hook against the --version run beside it: on a shared machine whose
  // load comes and goes within a run, the two medians can fall in different
  // stretches of it, the pairs cannot.
  const double h = median(hook_ms), v = median(version_ms), ratio = median(ratios);
  std::printf("  %-44s %9.2f %9s %7.2f %8s %s  (--version %.2f ms, medians' ratio %.2f; pairs' ratios p25-p75 "
              "%.2f-%.2f)\n",
              name.c_str(), h, "-", ratio, ("<= " + std::to_string(kHookRatioTarget).substr(0, 3)).c_str(),
              harness::verdict(!ratios.empty() && ratio <= kHookRatioTarget), v, v > 0 ? h / v : 0,
              timed_run::quantile(ratios, 0.25), timed_run::quantile(ratios, 0.75));
  std::fflush(stdout);
}

// Each idle holder's proportional share, averaged over the holders.
void measure_holders(const bench::VoroServer& server) {
  const std::vector<pid_t> holders = server.holders();
  Result<proc_memory::Usage> used = proc_memory::total(holders);
  if (holders.empty() || !used) {
    std::printf("  %-44s not measured\n", "one idle terminal holder (Pss)");
    return;
  }
  const double pss = double(used->pss_kib) / double(holders.size());
  const double rss = double(used->rss_kib) / double(holders.size());
  std::printf("  %-44s %6.0f KiB Pss (%0.f KiB RSS) over %zu holders, target <= %.0f KiB %s\n",
              "one idle terminal holder", pss, rss, holders.size(), kHolderTargetKib,
              harness::verdict(pss <= kHolderTargetKib));
  std::fflush(stdout);
}

// One server of each with `sessions` idle sessions, then the rows.
Status measure(const fs::path& voro, int sessions, bool first, const Options& o) {
  Result<bench::TmuxServer> tmux = bench::TmuxServer::start(kColumns, kRows, kHistory);
  if (!tmux) return std::move(tmux).error();
  for (int i = 1; i < sessions; ++i) {
    Result<std::string> made =
        tmux->run({"new-session", "-d", "-s", "s" + std::to_string(i), "-x", std::to_string(kColumns), "-y",
                   std::to_string(kRows), bench::kIdle});
    if (!made) return std::move(made).error();
  }
  test_support::TempHome home;
  Result<bench::VoroServer> server = bench::VoroServer::start(voro);
  if (!server) return std::move(server).error();
  for (int i = 0; i < sessions && !harness::interrupted(); ++i) {
    Result<proto::SessionId> id = server->create_session(bench::kIdle, home.path(), kColumns, kRows);
    if (!id) return std::move(id).error();
  }
  Result<Clock::time_point> ready = harness::poll_until(
      "waiting for " + std::to_string(sessions) + " voro sessions", std::chrono::milliseconds(50), kReadyTimeout,
      [&]() -> Result<bool> { return voro_lists(voro, sessions); });
  if (!ready) return std::move(ready).error();
  // Listed is not yet settled: each session's login shell may still be
  // starting, which would weigh on every timing that follows.
  const std::string home_variable = "VORO_HOME=" + home.path().string();
  Result<Clock::time_point> settled = harness::poll_until(
      "waiting for " + std::to_string(sessions) + " voro sessions to idle", std::chrono::milliseconds(100),
      kReadyTimeout, [&]() -> Result<bool> {
        return proc_memory::find("100000", home_variable).size() >= static_cast<std::size_t>(sessions);
      });
  if (!settled) return std::move(settled).error();
  Result<std::string> tmux_listed = tmux->run({"ls"});
  if (!tmux_listed || count_lines(*tmux_listed + "\n") != static_cast<std::size_t>(sessions)) {
    return Error("tmux does not list " + std::to_string(sessions) + " sessions");
  }

  const std::string socket = tmux->socket();
  const std::vector<std::string> tmux_ls = {"tmux", "-L", socket, "ls"};
  const std::string n = std::to_string(sessions);
  compare("voro ls / tmux ls, " + n + " sessions", {voro.string(), "ls"}, tmux_ls, o.runs);
  // A holder's share of the program's pages depends on how many share them.
  measure_holders(*server);
  if (!first) return {};
  compare("voro status / tmux ls, " + n + " sessions", {voro.string(), "status"}, tmux_ls, o.runs);
  compare("voro --version / tmux -V", {voro.string(), "--version"}, {"tmux", "-V"}, o.runs);
  measure_hook(*server, voro, home.path(), o.runs * kHookRunsPerRun);
  return {};
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  const std::vector<harness::Flag> flags = {
      {"--voro", [&](const std::string& v) { o.voro = v; }},
      {"--runs", [&](const std::string& v) { o.runs = harness::at_least(v, 1); }},
      {"--sessions",
       [&](const std::string& v) {
         o.sessions.clear();
         std::istringstream in(v);
         for (std::string part; std::getline(in, part, ',');) o.sessions.push_back(harness::at_least(part, 1));
         if (o.sessions.empty()) throw std::invalid_argument(v);
       }},
  };
  if (!harness::parse_flags(argc, argv, flags, "command_latency [--voro PATH] [--runs N] [--sessions N,M]")) {
    return std::nullopt;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--hook-runner") {
    return hook_runner(argv[2], std::max(1, std::atoi(argv[3])), argv[4]);
  }
  std::optional<Options> options = parse(argc, argv);
  if (!options) return 2;
  harness::catch_interrupts();
  Result<fs::path> voro = harness::voro_binary(options->voro);
  if (!voro) {
    std::fprintf(stderr, "command_latency: %s\n", voro.error().text().c_str());
    return 1;
  }
  std::printf("command latency: medians of %d interleaved runs after %d warm-up runs; idle sessions on both sides\n",
              options->runs, kWarmUp);
  print_header();
  bool first = true;
  for (int sessions : options->sessions) {
    if (harness::interrupted()) break;
    Status done = measure(*voro, sessions, first, *options);
    if (!done) print_missing(std::to_string(sessions) + " sessions", done.error());
    first = false;
  }
  return harness::interrupted() ? 130 : 0;
}
