// What the permission road adds to an agent's tool call: `voro hook claude`
// run from inside a session, as Claude Code runs it, with a `Bash`
// PermissionRequest (described, counted and shown by the daemon) against a
// PreToolUse event that the daemon does not describe (the floor: the same
// trip without the permission work). The two kinds run interleaved, the order
// alternating; the rows give medians and p99s, the difference at the median,
// and an `Edit` request inside a git repository, whose description runs git
// once to ask whether the file is ignored. Last, a "Stop" whose transcript
// grew by 1 MB since the last event, beside the floor of reading and parsing
// those lines alone (the daemon's transcript reader run here on the same
// lines): what the turn end adds to the trip should stay within 1.5 times it.
// Then a UserPromptSubmit in a project of 500 memories, with the setting
// `memory` on (the matching items searched, picked and added as context)
// and off, interleaved: memory should add at most 1 ms at the median.
//
//   hook_latency [--voro PATH] [--runs N]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "bench/voro_server.h"
#include "cli/daemon/chat/transcript_tail.h"
#include "cli/daemon/memory/store.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using harness::Clock;

constexpr int kColumns = 120;
constexpr int kRows = 40;
constexpr int kWarmUp = 5;
constexpr double kMedianTargetMs = 5.0;
constexpr double kAboveFloorTargetMs = 1.0;
constexpr std::chrono::seconds kRunsTimeout{600};
constexpr double kStopOverReadTarget = 1.5;
constexpr std::size_t kTranscriptGrowth = 1 << 20;
constexpr int kMemories = 500;
constexpr double kMemoryTargetMs = 1.0;

constexpr const char kFloorEvent[] =
    R"({"session_id":"0b6f3c1e-2d4a-4f7e-9a1b-5c8d7e6f4a3b","cwd":"/work/app","hook_event_name":"PreToolUse",)"
    R"("tool_name":"Bash","tool_input":{"command":"npm run build","description":"Build the project"}})";
constexpr const char kBashEvent[] =
    R"({"session_id":"0b6f3c1e-2d4a-4f7e-9a1b-5c8d7e6f4a3b","cwd":"/work/app","hook_event_name":"PermissionRequest",)"
    R"("tool_name":"Bash","tool_input":{"command":"npm run build","description":"Build the project"}})";
constexpr const char kEditEvent[] =
    R"({"session_id":"0b6f3c1e-2d4a-4f7e-9a1b-5c8d7e6f4a3b","cwd":"/work/app","hook_event_name":"PermissionRequest",)"
    R"("tool_name":"Edit","tool_input":{"file_path":"src/main.c","old_string":"int x = 1;","new_string":"int x = 2;"}})";

struct Options {
  std::optional<std::string> voro;
  int runs = 1000;
};

using timed_run::median;
using timed_run::ms;
using timed_run::Run;
using timed_run::run_once;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// --- inside the session ----------------------------------------------------------
//
// This program is the session's program, so the daemon sees each hook come
// from inside the session. One line per run, "<kind> <ns>", in the file it
// was given once all runs are done.

bool stop_runs(const std::string& voro, int runs, const std::string& transcript, std::ostringstream& lines);
bool prompt_runs(const std::string& voro, int runs, const fs::path& settings, std::ostringstream& lines);

int hook_runner(const std::string& voro, int runs, const std::string& transcript, const std::string& out) {
  const std::map<std::string, std::string> events = {
      {"floor", kFloorEvent}, {"bash", kBashEvent}, {"edit", kEditEvent}};
  std::ostringstream lines;
  auto one = [&](const std::string& kind, bool keep) {
    Result<Run> run = run_once({voro, "hook", "claude"}, &events.at(kind));
    if (!run) {
      lines << "error " << run.error().text() << "\n";
      return false;
    }
    if (keep) lines << kind << " " << std::chrono::duration_cast<std::chrono::nanoseconds>(run->took).count() << "\n";
    return true;
  };
  const int edits = std::max(20, runs / 10);
  bool ok = true;
  for (int i = -kWarmUp; i < runs && ok; ++i) {
    const bool keep = i >= 0;
    ok = (i & 1) == 0 ? one("floor", keep) && one("bash", keep) : one("bash", keep) && one("floor", keep);
    if (ok && i < edits) ok = one("edit", keep);
  }
  if (ok && !stop_runs(voro, std::max(20, runs / 20), transcript, lines)) lines << "error the Stop runs failed\n";
  // The results file lies in the home folder, beside the settings.
  const fs::path settings = fs::path(out).parent_path() / "settings.json";
  if (ok && !prompt_runs(voro, std::max(20, runs / 5), settings, lines)) lines << "error the prompt runs failed\n";
  harness::leave_results(out, lines.str());
}

// About 1 MB of assistant lines as Claude Code writes them, ids unique to `round`.
std::string transcript_lines(int round) {
  const std::string text(600, 'x');
  std::string out;
  for (int n = 0; out.size() < kTranscriptGrowth; ++n) {
    out += R"({"type":"assistant","isSidechain":false,"message":{"id":"msg_)" + std::to_string(round) + "_" +
           std::to_string(n) + R"(","role":"assistant","model":"claude-bench","content":[{"type":"text","text":")" +
           text + R"("}],"usage":{"input_tokens":12,"output_tokens":340,"cache_read_input_tokens":9000,)" +
           R"("cache_creation_input_tokens":120}}})" + "\n";
  }
  return out;
}

// Each round appends 1 MB to the transcript, then, in alternating order,
// times the hook's "Stop" and the reader on those lines alone.
bool stop_runs(const std::string& voro, int runs, const std::string& transcript, std::ostringstream& lines) {
  const std::string stop = R"({"hook_event_name":"Stop","transcript_path":")" + transcript + R"("})";
  const std::string floor_event = kFloorEvent;
  transcript::TranscriptTail floor;
  floor.path = transcript;
  std::ofstream(transcript, std::ios::trunc).close();
  if (!run_once({voro, "hook", "claude"}, &stop)) return false;  // the daemon starts its reader here
  for (int i = 0; i < runs; ++i) {
    std::string added = transcript_lines(i);
    floor.offset = std::filesystem::file_size(transcript);
    {
      std::ofstream out(transcript, std::ios::app | std::ios::binary);
      out << added;
    }
    auto read = [&] {
      const Clock::time_point start = Clock::now();
      transcript::TailReading r = transcript::read_new(floor);
      lines << "read " << std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() << "\n";
      return r.output_tokens > 0;
    };
    auto hook = [&](const char* kind, const std::string* event) {
      Result<Run> run = run_once({voro, "hook", "claude"}, event);
      if (!run) return false;
      lines << kind << " " << std::chrono::duration_cast<std::chrono::nanoseconds>(run->took).count() << "\n";
      return true;
    };
    // The same trip without the turn end, measured in the same stretch.
    if (!hook("near", &floor_event)) return false;
    if (!((i & 1) == 0 ? hook("stop", &stop) && read() : read() && hook("stop", &stop))) return false;
  }
  return true;
}

// One memory of the bench project; each names its own service.
std::string memory_text(int n) {
  const std::string i = std::to_string(n);
  return "Service svc" + i + " listens on port " + std::to_string(5000 + n) + " behind proxy px" + i +
         " with cache cc" + i;
}

// The same prompt with memory on and off, in alternating order; each
// prompt names another service, so that there is always an item to add.
bool prompt_runs(const std::string& voro, int runs, const fs::path& settings, std::ostringstream& lines) {
  auto hook = [&](bool memory, int n) {
    std::ofstream(settings, std::ios::trunc) << (memory ? R"({"memory": true})" : R"({"memory": false})");
    const std::string event = R"({"hook_event_name":"UserPromptSubmit","prompt":"where does service svc)" +
                              std::to_string(n % kMemories) + R"( keep its cache"})";
    Result<Run> run = run_once({voro, "hook", "claude"}, &event);
    if (!run) return false;
    // A run that added no memory would measure nothing.
    if (memory && run->out.find("additionalContext") == std::string::npos) {
      lines << "error no memory reached the prompt of svc" << n % kMemories << "\n";
      return false;
    }
    lines << (memory ? "prompt-on " : "prompt-off ")
          << std::chrono::duration_cast<std::chrono::nanoseconds>(run->took).count() << "\n";
    return true;
  };
  for (int i = 0; i < runs; ++i) {
    if (!((i & 1) == 0 ? hook(true, i) && hook(false, i) : hook(false, i) && hook(true, i))) return false;
  }
  return true;
}

// The user's memories of the project, in place before the daemon reads them.
Status write_memories(const fs::path& project) {
  memory::Store store;
  store.project = project;
  for (int n = 0; n < kMemories; ++n) {
    memory::Memory m;
    m.id = memory::new_id(store.items);
    m.text = memory_text(n);
    m.origin.by = memory::Author::You{};
    m.origin.at = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::system_clock::now().time_since_epoch())
                                                  .count());
    m.seen = 1;
    m.status = memory::Status::Active{};
    m.confirmed = true;
    store.items.push_back(std::move(m));
  }
  if (!memory::save(store)) return Error("could not write the memories of " + project.string());
  return {};
}

using harness::quoted;

Status make_repository(const fs::path& dir) {
  fs::create_directories(dir / "src");
  std::ofstream(dir / "src" / "main.c") << "int x = 1;\n";
  Result<runner::Finished> done = runner::run({.program = "git", .args = {"-C", dir.string(), "init", "-q"}});
  if (!done || done->code != 0) return Error("git init failed in " + dir.string());
  return {};
}

void row(const std::string& name, const std::vector<double>& times, const std::string& target, bool pass) {
  std::printf("  %-46s %9.2f %9.2f %6zu %12s %s\n", name.c_str(), median(times), percentile(times, 0.99), times.size(),
              target.c_str(), target.empty() ? "" : harness::verdict(pass));
}

Status measure(const fs::path& voro, const Options& o) {
  test_support::TempHome home;
  const fs::path repo = home.path() / "app";
  VORO_TRY_STATUS(make_repository(repo));
  VORO_TRY_STATUS(write_memories(repo));
  // The daemon reads transcripts only under the agent's configuration folder,
  // ~/.claude (its login environment, cut to PATH for benchmarks, names no other).
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("CLAUDE_CONFIG_DIR");
  Result<bench::VoroServer> server = bench::VoroServer::start(voro);
  if (!server) return std::move(server).error();
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("cannot find this program: " + ec.message());
  const fs::path out = home.path() / "hook-times.txt";
  const fs::path transcript = home.path() / ".claude" / "projects" / "-app" / "bench.jsonl";
  fs::create_directories(transcript.parent_path());
  const std::string command = "exec " + quoted(self.string()) + " --hook-runner " + quoted(voro.string()) + " " +
                              std::to_string(o.runs) + " " + quoted(transcript.string()) + " " + quoted(out.string());
  Result<proto::SessionId> id = server->create_session(command, repo, kColumns, kRows);
  if (!id) return std::move(id).error();
  Result<Clock::time_point> done = harness::poll_until(
      "waiting for the hook runs", std::chrono::milliseconds(100), kRunsTimeout,
      [&]() -> Result<bool> { return fs::exists(out); });
  if (!done) return std::move(done).error();
  std::map<std::string, std::vector<double>> times;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("error")) return Error(line.substr(6));
    std::istringstream fields(line);
    std::string kind;
    double ns = 0;
    fields >> kind >> ns;
    times[kind].push_back(ns / 1e6);
  }
  const double floor = median(times["floor"]), bash = median(times["bash"]);
  std::printf("  %-46s %9s %9s %6s %12s\n", "", "median ms", "p99 ms", "runs", "target");
  row("PreToolUse, not described (the floor)", times["floor"], "", true);
  row("Bash PermissionRequest", times["bash"], "<= 5.0ms", bash <= kMedianTargetMs);
  std::printf("  %-46s %9.2f %9s %6s %12s %s\n", "permission work above the floor", bash - floor, "-", "-", "<= 1.0ms",
              harness::verdict(bash - floor <= kAboveFloorTargetMs));
  row("Edit PermissionRequest in a git repository", times["edit"], "", true);
  const double stop = median(times["stop"]), read = median(times["read"]), near = median(times["near"]);
  row("Stop, transcript grew by 1 MB", times["stop"], "", true);
  row("PreToolUse beside those Stops", times["near"], "", true);
  row("reading and parsing that 1 MB alone", times["read"], "", true);
  std::printf("  %-46s %9.2f %9s %6s %12s %s\n", "Stop above that PreToolUse", stop - near, "-", "-",
              "<= 1.5x read", harness::verdict(stop - near <= kStopOverReadTarget * read));
  const double on = median(times["prompt-on"]), off = median(times["prompt-off"]);
  row("UserPromptSubmit, memory off", times["prompt-off"], "", true);
  row("UserPromptSubmit, memory on, 500 items", times["prompt-on"], "", true);
  std::printf("  %-46s %9.2f %9s %6s %12s %s\n", "memory above memory off", on - off, "-", "-", "<= 1.0ms",
              harness::verdict(on - off <= kMemoryTargetMs));
  std::fflush(stdout);
  return {};
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  const std::vector<harness::Flag> flags = {
      {"--voro", [&](const std::string& v) { o.voro = v; }},
      {"--runs", [&](const std::string& v) { o.runs = harness::at_least(v, 1); }},
  };
  if (!harness::parse_flags(argc, argv, flags, "hook_latency [--voro PATH] [--runs N]")) return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string_view(argv[1]) == "--hook-runner") {
    return hook_runner(argv[2], std::max(1, std::atoi(argv[3])), argv[4], argv[5]);
  }
  std::optional<Options> options = parse(argc, argv);
  if (!options) return 2;
  harness::catch_interrupts();
  Result<fs::path> voro = harness::voro_binary(options->voro);
  if (!voro) {
    std::fprintf(stderr, "hook_latency: %s\n", voro.error().text().c_str());
    return 1;
  }
  std::printf("hook latency: `voro hook claude` from inside a session, %d runs of each kind after %d warm-up runs\n",
              options->runs, kWarmUp);
  Status done = measure(*voro, *options);
  if (!done) std::printf("  not measured: %s\n", done.error().text().c_str());
  return harness::interrupted() ? 130 : 0;
}
