// Memory per idle session with a full scrollback: N sessions each print
// 12,000 lines (more than the 10,000 kept) and then idle. For voro it is the
// daemon plus its terminal holders, less the idle daemon alone; for tmux the
// server, less the server holding one idle pane. The programs in the
// terminals (the shell's seq, then sleep) count on neither side.
//
//   session_memory [--voro PATH] [--sessions N] [--settle-ms N]
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "bench/proc_memory.h"
#include "bench/tmux_server.h"
#include "bench/voro_server.h"
#include "tests/support/temp_home.h"

namespace {

using proc_memory::Usage;

constexpr int kColumns = 200;
constexpr int kRows = 50;
constexpr int kHistory = 10000;
constexpr int kLines = 12000;
constexpr std::chrono::seconds kFillTimeout{120};

struct Options {
  std::optional<std::string> voro;
  int sessions = 8;
  std::chrono::milliseconds settle{1000};
};

// Memory before and after the sessions were made.
struct Measure {
  Usage before;
  Usage after;
  int sessions = 0;
  std::optional<Usage> holders;  // voro: the holders' share of `after`
  double per_session_rss() const { return (double(after.rss_kib) - double(before.rss_kib)) / sessions; }
  double per_session_pss() const { return (double(after.pss_kib) - double(before.pss_kib)) / sessions; }
};

const std::string kCommand = "seq 1 " + std::to_string(kLines) + "; " + bench::kIdle;
const std::string kLastLine = std::to_string(kLines);

// Whether the screen's last non-empty line is the last number printed.
bool finished(const std::string& screen) {
  std::size_t end = screen.find_last_not_of("\r\n ");
  if (end == std::string::npos) return false;
  std::size_t start = screen.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return screen.compare(start, end + 1 - start, kLastLine) == 0;
}

std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

void settle(const Options& o) { std::this_thread::sleep_for(o.settle); }

Result<Measure> measure_tmux(const Options& o) {
  Result<bench::TmuxServer> server = bench::TmuxServer::start(kColumns, kRows, kHistory);
  if (!server) return std::move(server).error();
  settle(o);
  Measure m;
  m.sessions = o.sessions;
  Result<Usage> before = proc_memory::usage(server->pid());
  if (!before) return std::move(before).error();
  m.before = *before;
  std::vector<std::string> panes;
  for (int i = 0; i < o.sessions; ++i) {
    Result<std::string> pane = server->new_window(kCommand);
    if (!pane) return std::move(pane).error();
    panes.push_back(*pane);
  }
  for (const std::string& pane : panes) {
    Result<harness::Clock::time_point> full = harness::poll_until(
        "waiting for tmux pane " + pane, std::chrono::milliseconds(20), kFillTimeout, [&]() -> Result<bool> {
          Result<std::string> screen = server->capture(pane);
          if (!screen) return std::move(screen).error();
          Result<std::string> history = server->pane_format(pane, "#{history_size}");
          if (!history) return std::move(history).error();
          // tmux drops a tenth of its history at a time when it passes the limit.
          return finished(*screen) && std::stoi(*history) >= kHistory * 9 / 10;
        });
    if (!full) return std::move(full).error();
  }
  settle(o);
  Result<Usage> after = proc_memory::usage(server->pid());
  if (!after) return std::move(after).error();
  m.after = *after;
  return m;
}

Result<Measure> measure_voro(const std::filesystem::path& binary, const Options& o) {
  test_support::TempHome home;
  Result<bench::VoroServer> server = bench::VoroServer::start(binary);
  if (!server) return std::move(server).error();
  settle(o);
  Measure m;
  m.sessions = o.sessions;
  Result<Usage> before = server->usage();
  if (!before) return std::move(before).error();
  m.before = *before;
  std::vector<proto::SessionId> ids;
  for (int i = 0; i < o.sessions; ++i) {
    Result<proto::SessionId> id = server->create_session(kCommand, home.path(), kColumns, kRows);
    if (!id) return std::move(id).error();
    ids.push_back(*id);
  }
  for (const proto::SessionId& id : ids) {
    Result<harness::Clock::time_point> full = harness::poll_until(
        "waiting for voro session " + id.short_id(), std::chrono::milliseconds(20), kFillTimeout,
        [&]() -> Result<bool> {
          Result<std::string> screen = server->capture(id);
          if (!screen) return std::move(screen).error();
          if (!finished(*screen)) return false;
          Result<std::string> all = server->capture(id, true);
          if (!all) return std::move(all).error();
          return count_lines(*all) >= static_cast<std::size_t>(kHistory);
        });
    if (!full) return std::move(full).error();
  }
  const std::size_t holders = server->holders().size();
  if (holders != ids.size()) {
    return Error("found " + std::to_string(holders) + " terminal holders for " + std::to_string(ids.size()) +
                 " sessions");
  }
  settle(o);
  Result<Usage> after = server->usage();
  if (!after) return std::move(after).error();
  m.after = *after;
  Result<Usage> held = proc_memory::total(server->holders());
  if (held) m.holders = *held;
  return m;
}

void print_row(const char* name, const Result<Measure>& m) {
  if (!m) {
    std::printf("  %-26s not measured: %s\n", name, m.error().text().c_str());
    return;
  }
  std::printf("  %-26s %9llu %9llu %10llu %10llu %10.0f %10.0f\n", name,
              static_cast<unsigned long long>(m->before.rss_kib), static_cast<unsigned long long>(m->before.pss_kib),
              static_cast<unsigned long long>(m->after.rss_kib), static_cast<unsigned long long>(m->after.pss_kib),
              m->per_session_rss(), m->per_session_pss());
}

// Where voro's memory per session goes: the daemon's growth and a holder.
void print_voro_parts(const Result<Measure>& m) {
  if (!m || !m->holders) return;
  const double n = m->sessions;
  std::printf("  %-26s daemon +%.0f RSS +%.0f Pss per session; each holder %.0f RSS %.0f Pss\n", "",
              (double(m->after.rss_kib - m->holders->rss_kib) - double(m->before.rss_kib)) / n,
              (double(m->after.pss_kib - m->holders->pss_kib) - double(m->before.pss_kib)) / n,
              double(m->holders->rss_kib) / n, double(m->holders->pss_kib) / n);
}

void print_verdicts(const Result<Measure>& voro, const Result<Measure>& tmux) {
  if (!voro || !tmux) {
    std::printf("  voro per session <= tmux per pane: n/a\n");
    return;
  }
  std::printf("  voro per session <= tmux per pane: Pss %.0f vs %.0f KiB %s; RSS %.0f vs %.0f KiB %s\n",
              voro->per_session_pss(), tmux->per_session_pss(),
              harness::verdict(voro->per_session_pss() <= tmux->per_session_pss()), voro->per_session_rss(),
              tmux->per_session_rss(), harness::verdict(voro->per_session_rss() <= tmux->per_session_rss()));
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  const std::vector<harness::Flag> flags = {
      {"--voro", [&](const std::string& v) { o.voro = v; }},
      {"--sessions", [&](const std::string& v) { o.sessions = harness::at_least(v, 1); }},
      {"--settle-ms", [&](const std::string& v) { o.settle = std::chrono::milliseconds(harness::at_least(v, 0)); }},
  };
  if (!harness::parse_flags(argc, argv, flags, "session_memory [--voro PATH] [--sessions N] [--settle-ms N]")) {
    return std::nullopt;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse(argc, argv);
  if (!options) return 2;
  harness::catch_interrupts();
  Result<Measure> tmux = measure_tmux(*options);
  Result<Measure> voro = Error("not run");
  if (!harness::interrupted()) {
    Result<std::filesystem::path> binary = harness::voro_binary(options->voro);
    voro = binary ? measure_voro(*binary, *options) : Result<Measure>(binary.error());
  }
  std::printf("session memory: %d idle sessions, each after printing %d lines (scrollback %d, full), %dx%d; KiB\n",
              options->sessions, kLines, kHistory, kColumns, kRows);
  std::printf("  %-26s %9s %9s %10s %10s %10s %10s\n", "", "base RSS", "base Pss", "RSS", "Pss", "RSS/sess",
              "Pss/sess");
  print_row("tmux server", tmux);
  print_row("voro daemon + holders", voro);
  print_voro_parts(voro);
  print_verdicts(voro, tmux);
  return harness::interrupted() ? 130 : 0;
}
