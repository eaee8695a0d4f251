// Memory per idle session with a full scrollback: N sessions each print
// 12,000 lines (more than the 10,000 kept) of one input and then idle. For
// voro it is the daemon plus its terminal holders, less the idle daemon
// alone; for tmux the server, less the server holding one idle pane. The
// programs in the terminals (the shell's cat, then sleep) count on neither
// side. The inputs look like what agents print: numbers, source listings
// and logs in plain ASCII, the same coloured by a highlighter, and Chinese
// and Japanese prose mixed with ASCII.
//
//   session_memory [--voro PATH] [--sessions N] [--settle-ms N] [--inputs numbers,ascii,coloured,cjk]
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "bench/proc_memory.h"
#include "bench/real_text.h"
#include "bench/tmux_server.h"
#include "bench/voro_server.h"
#include "tests/support/temp_home.h"

namespace {

using proc_memory::Usage;

constexpr int kColumns = 200;
constexpr int kRows = 50;
constexpr int kHistory = 10000;
constexpr int kLines = 12000;
constexpr std::uint64_t kSeed = 1;
constexpr std::size_t kSourceLines = 40000;
constexpr std::chrono::seconds kFillTimeout{120};
// What one terminal holder may take, proportional set size.
constexpr double kHolderTarget = 300;

struct Options {
  std::optional<std::string> voro;
  int sessions = 8;
  std::chrono::milliseconds settle{1000};
  std::string inputs = "numbers,ascii,coloured,cjk";
};

// One input: what the sessions print, and how much of a tmux pane a voro
// session may take with it (none: measured only).
struct Input {
  const char* name;
  std::optional<double> target;
  std::filesystem::path file;
  std::string last_line;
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

using harness::quoted;

std::string command_for(const Input& in) { return "cat " + quoted(in.file.string()) + "; " + bench::kIdle; }

// Whether the screen's last non-empty line is the input's last line.
bool finished(const std::string& screen, const std::string& last_line) {
  std::size_t end = screen.find_last_not_of("\r\n ");
  if (end == std::string::npos) return false;
  std::size_t start = screen.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return screen.compare(start, end + 1 - start, last_line) == 0;
}

std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

void settle(const Options& o) { std::this_thread::sleep_for(o.settle); }

// Writes the inputs wanted into `dir`.
Result<std::vector<Input>> write_inputs(const Options& o, const std::filesystem::path& dir) {
  std::vector<Input> inputs;
  std::optional<std::vector<std::string>> sources;
  for (Input in : {Input{"numbers", std::nullopt, {}, {}}, Input{"ascii", 0.5, {}, {}},
                   Input{"coloured", 0.75, {}, {}}, Input{"cjk", 0.5, {}, {}}}) {
    if (o.inputs.find(in.name) == std::string::npos) continue;
    std::string text;
    if (std::string_view(in.name) == "numbers") {
      for (int i = 1; i <= kLines; ++i) text += std::to_string(i) + "\n";
      in.last_line = std::to_string(kLines);
    } else {
      // Made-up sources, the same on every checkout, so that two commits'
      // figures compare.
      if (!sources) sources = real_text::fixed_sources(kSourceLines, kSeed);
      const std::string_view name = in.name;
      text = name == "ascii"      ? real_text::ascii(*sources, kLines - 1, kColumns, kSeed)
             : name == "coloured" ? real_text::coloured(*sources, kLines - 1, kColumns, kSeed)
                                  : real_text::cjk(*sources, kLines - 1, kColumns, kSeed);
      in.last_line = "end of the " + std::string(name) + " input";
      text += in.last_line + "\n";
    }
    in.file = dir / (std::string(in.name) + ".txt");
    std::ofstream out(in.file, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) return Error("cannot write " + in.file.string());
    inputs.push_back(std::move(in));
  }
  return inputs;
}

Result<Measure> measure_tmux(const Options& o, const Input& in) {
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
    Result<std::string> pane = server->new_window(command_for(in));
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
          return finished(*screen, in.last_line) && std::stoi(*history) >= kHistory * 9 / 10;
        });
    if (!full) return std::move(full).error();
  }
  settle(o);
  Result<Usage> after = proc_memory::usage(server->pid());
  if (!after) return std::move(after).error();
  m.after = *after;
  return m;
}

Result<Measure> measure_voro(const std::filesystem::path& binary, const Options& o, const Input& in) {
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
    Result<proto::SessionId> id = server->create_session(command_for(in), home.path(), kColumns, kRows);
    if (!id) return std::move(id).error();
    ids.push_back(*id);
  }
  for (const proto::SessionId& id : ids) {
    Result<harness::Clock::time_point> full = harness::poll_until(
        "waiting for voro session " + id.short_id(), std::chrono::milliseconds(20), kFillTimeout,
        [&]() -> Result<bool> {
          Result<std::string> screen = server->capture(id);
          if (!screen) return std::move(screen).error();
          if (!finished(*screen, in.last_line)) return false;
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

// One input's line: tmux's pane, voro's session and its two parts, the
// ratio and its verdict.
void print_row(const Input& in, const Result<Measure>& tmux, const Result<Measure>& voro) {
  std::printf("  %-9s", in.name);
  if (tmux) {
    std::printf(" %8.0f %8.0f", tmux->per_session_pss(), tmux->per_session_rss());
  } else {
    std::printf(" %17s", "n/a");
  }
  if (voro) {
    std::printf(" %8.0f %8.0f", voro->per_session_pss(), voro->per_session_rss());
    if (voro->holders) {
      const double n = voro->sessions;
      std::printf(" %8.0f %8.0f", (double(voro->after.pss_kib - voro->holders->pss_kib) - double(voro->before.pss_kib)) / n,
                  double(voro->holders->pss_kib) / n);
    } else {
      std::printf(" %17s", "");
    }
  } else {
    std::printf(" %35s", "n/a");
  }
  if (tmux && voro && tmux->per_session_pss() > 0) {
    const double ratio = voro->per_session_pss() / tmux->per_session_pss();
    if (in.target) {
      std::printf("  %5.2f  <= %.2f %s\n", ratio, *in.target, harness::verdict(ratio <= *in.target));
    } else {
      std::printf("  %5.2f\n", ratio);
    }
  } else {
    std::printf("\n");
  }
  if (!tmux) std::printf("            tmux not measured: %s\n", tmux.error().text().c_str());
  if (!voro) std::printf("            voro not measured: %s\n", voro.error().text().c_str());
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  const std::vector<harness::Flag> flags = {
      {"--voro", [&](const std::string& v) { o.voro = v; }},
      {"--sessions", [&](const std::string& v) { o.sessions = harness::at_least(v, 1); }},
      {"--settle-ms", [&](const std::string& v) { o.settle = std::chrono::milliseconds(harness::at_least(v, 0)); }},
      {"--inputs", [&](const std::string& v) { o.inputs = v; }},
  };
  if (!harness::parse_flags(argc, argv, flags,
                            "session_memory [--voro PATH] [--sessions N] [--settle-ms N] "
                            "[--inputs numbers,ascii,coloured,cjk]")) {
    return std::nullopt;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse(argc, argv);
  if (!options) return 2;
  harness::catch_interrupts();
  test_support::TempDir dir("voro-bench-memory");
  Result<std::vector<Input>> inputs = write_inputs(*options, dir.path());
  if (!inputs) {
    std::fprintf(stderr, "session_memory: %s\n", inputs.error().text().c_str());
    return 1;
  }
  Result<std::filesystem::path> binary = harness::voro_binary(options->voro);
  std::printf("session memory: %d idle sessions per input, each after printing %d lines (scrollback %d, full), %dx%d\n",
              options->sessions, kLines, kHistory, kColumns, kRows);
  std::printf("  KiB per idle session; voro = daemon + holder; ratio = voro Pss / tmux Pss\n");
  std::printf("  %-9s %8s %8s %8s %8s %8s %8s  %5s\n", "input", "tmux Pss", "RSS", "voro Pss", "RSS", "daemon",
              "holder", "ratio");
  std::optional<double> holder_pss;
  for (const Input& in : *inputs) {
    if (harness::interrupted()) break;
    Result<Measure> tmux = measure_tmux(*options, in);
    Result<Measure> voro = Error("not run");
    if (!harness::interrupted()) voro = binary ? measure_voro(*binary, *options, in) : Result<Measure>(binary.error());
    print_row(in, tmux, voro);
    std::fflush(stdout);
    if (voro && voro->holders) {
      const double one = double(voro->holders->pss_kib) / voro->sessions;
      holder_pss = std::max(holder_pss.value_or(0), one);
    }
  }
  if (holder_pss) {
    std::printf("  one terminal holder: Pss %.0f KiB (the largest of the inputs), target <= %.0f KiB %s\n", *holder_pss,
                kHolderTarget, harness::verdict(*holder_pss <= kHolderTarget));
  } else {
    std::printf("  one terminal holder: not measured\n");
  }
  return harness::interrupted() ? 130 : 0;
}
