// window_tools: the agents' window tools on a private X desktop (Xvfb, a
// session bus, two zenity forms), each beside a floor measured in the same
// run, printed with PASS or MISS:
//   - a snapshot through `voro mcp-call` beside `voro-ai window tree` of the
//     same window plus one voro_window_list call, alone (goal: within 1.3x);
//   - 2 agents taking their snapshots of two windows in parallel beside one
//     agent's, in three rounds (goal: within 1.3x, at the median of the
//     rounds' ratios);
//   - the frames a viewer of a changing window gets while acknowledging each
//     at once, beside those the desktop helper's own stream writes alone in
//     as long (goal: at least 0.9x).
//
//   window_tools [--snapshots N] [--seconds S]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/x_desktop.h"

namespace {

constexpr int kParallelRounds = 3;

namespace fs = std::filesystem;
using json = nlohmann::json;
using harness::run_to_file;
using harness::slurp;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

struct Zenity {
  std::uint32_t id = 0;
  std::int32_t pid = 0;
};

// The frames of a helper's stream: each a 4-byte big-endian length and that
// many bytes; a cut last frame does not count.
std::size_t stream_frames(const std::string& bytes) {
  std::size_t n = 0, at = 0;
  while (at + 4 <= bytes.size()) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    const std::size_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    if (at + 4 + length > bytes.size()) break;
    at += 4 + length;
    ++n;
  }
  return n;
}

// The JPEG frames `voro-dev watch-window` printed.
std::size_t viewer_frames(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("LiveFrame "); at != std::string::npos; at = text.find("LiveFrame ", at + 1)) {
    const std::size_t end = text.find('\n', at);
    if (text.substr(at, end - at).find(" jpeg ") != std::string::npos) ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  int snapshots = 50, seconds = 6;
  if (!harness::parse_flags(argc, argv,
                            {{"--snapshots", [&](const std::string& v) { snapshots = harness::at_least(v, 1); }},
                             {"--seconds", [&](const std::string& v) { seconds = harness::at_least(v, 1); }}},
                            "window_tools [--snapshots N] [--seconds S]")) {
    return 2;
  }
  test_support::become_terminal_user();
  test_support::XDesktop desktop;
  if (!desktop.failure().empty()) {
    std::printf("== the window tools: skipped (%s)\n", desktop.failure().c_str());
    return 0;
  }
  for (const char* name : {"Nome", "Cidade"}) {
    if (!desktop.start("zenity", {"--forms", std::string("--add-entry=") + name, "--add-password=Senha"})) {
      std::fprintf(stderr, "window_tools: zenity did not start\n");
      return 1;
    }
  }
  // A window that never stops changing, for the live view.
  // (zenity pulses only while its standard input stays open.)
  if (!desktop.start("sh", {"-c", "sleep 100000 | zenity --progress --pulsate --title=Copiando --text=Copiando"})) {
    std::fprintf(stderr, "window_tools: zenity did not start\n");
    return 1;
  }
  const std::map<std::string, std::string> vars = desktop.env();
  const Env env(vars.begin(), vars.end());
  test_support::TempHome home;
  Result<fs::path> found_voro = harness::voro_binary(std::string(VORO_BINARY));
  if (!found_voro) {
    std::fprintf(stderr, "window_tools: %s\n", found_voro.error().text().c_str());
    return 1;
  }
  const fs::path voro = *found_voro;
  Result<test_support::DaemonLauncher> daemon =
      test_support::DaemonLauncher::start(voro, std::chrono::seconds(20), env);
  if (!daemon) {
    std::fprintf(stderr, "window_tools: the daemon did not start: %s\n", daemon.error().text().c_str());
    return 1;
  }
  const fs::path work = home.path() / "bench";
  fs::create_directories(work);
  test_support::TempDir project("voro-bench-project");
  auto stop = [&](int code) {
    (void)daemon->stop();
    return code;
  };

  // The two zenity forms, then the progress window, as the desktop helper
  // lists them.
  std::vector<Zenity> windows;
  Result<Clock::time_point> listed = harness::poll_until(
      "the zenity windows", std::chrono::milliseconds(100), std::chrono::seconds(30), [&]() -> Result<bool> {
        run_to_file({VORO_AI, "window", "list"}, "", work / "list.json", env);
        const json reply = json::parse(slurp(work / "list.json"), nullptr, false);
        windows.clear();
        std::optional<Zenity> moving;
        if (reply.is_object() && reply["windows"].is_array()) {
          for (const json& w : reply["windows"]) {
            if (w.value("app", "").find("enity") == std::string::npos) continue;
            const Zenity z{w.value("id", 0u), w.value("pid", 0)};
            if (w.value("title", "") == "Copiando") {
              moving = z;
            } else {
              windows.push_back(z);
            }
          }
        }
        if (moving) windows.push_back(*moving);
        return windows.size() >= 3 && moving;
      });
  if (!listed) {
    std::fprintf(stderr, "window_tools: %s\n", listed.error().text().c_str());
    return stop(1);
  }

  // Three shell sessions, each lent one of the windows.
  std::vector<std::string> agents;
  for (std::size_t i = 0; i < 3; ++i) {
    const fs::path out = work / "new.txt";
    run_to_file(
        {voro.string(), "new", "-a", "shell", "-n", "bench " + std::to_string(i), "-C", project.path().string()}, "",
        out, env);
    run_to_file({voro.string(), "ls", "--json"}, "", out, env);
    std::string rest = slurp(out), last;
    std::smatch id;
    while (std::regex_search(rest, id, std::regex("\"id\": \"([0-9a-f-]{36})\""))) {
      last = id[1];
      rest = id.suffix();
    }
    agents.push_back(last);
    run_to_file({VORO_DEV, "window", last, "grant", std::to_string(windows[i].id)}, "", work / "grant.txt", env);
  }
  const fs::path snapshot_call = work / "snapshot.json", list_call = work / "list-call.json";
  std::ofstream(snapshot_call) << json{{"name", "voro_window_snapshot"}, {"arguments", json::object()}}.dump();
  std::ofstream(list_call) << json{{"name", "voro_window_list"}, {"arguments", json::object()}}.dump();
  std::atomic<int> unread{0};
  auto snapshot = [&](const std::string& agent, int n) {
    const fs::path out = work / ("out-" + agent + ".json");
    Env with = env;
    with.emplace_back("VORO_SESSION_ID", agent);
    for (int i = 0; i < n && !harness::interrupted(); ++i) {
      run_to_file({voro.string(), "mcp-call"}, snapshot_call, out, with);
      if (slurp(out).find("@w") == std::string::npos) ++unread;
    }
    return slurp(out);
  };
  const std::string watcher = agents.back();
  agents.pop_back();
  for (const std::string& agent : agents) {
    const std::string first = snapshot(agent, 1);
    if (first.find("@w") == std::string::npos) {
      std::fprintf(stderr, "window_tools: a snapshot did not read the window: %s\n", first.c_str());
      return stop(1);
    }
  }

  std::printf("== the window tools on two zenity forms (%d snapshots per agent)\n", snapshots);
  Clock::time_point start = Clock::now();
  (void)snapshot(agents[0], snapshots);
  const double one = harness::seconds(Clock::now() - start);

  start = Clock::now();
  Env with = env;
  with.emplace_back("VORO_SESSION_ID", agents[0]);
  for (int i = 0; i < snapshots && !harness::interrupted(); ++i) {
    run_to_file(
        {VORO_AI, "window", "tree", "--pid", std::to_string(windows[0].pid), "--window", std::to_string(windows[0].id)},
        "", work / "tree.json", env);
    run_to_file({voro.string(), "mcp-call"}, list_call, work / "listed.json", with);
  }
  const double floor = harness::seconds(Clock::now() - start);
  harness::time_row("a snapshot through voro mcp-call beside window tree + list", one / snapshots, floor / snapshots,
                    1.3);

  // The agents at once beside one alone, in rounds, each judged by its own
  // ratio: a busy moment of the machine falls on both legs of a round.
  std::vector<double> ones, twos, ratios;
  for (int round = 0; round < kParallelRounds && !harness::interrupted(); ++round) {
    start = Clock::now();
    (void)snapshot(agents[0], snapshots);
    ones.push_back(harness::seconds(Clock::now() - start));
    start = Clock::now();
    std::vector<std::thread> threads;
    for (const std::string& agent : agents) threads.emplace_back([&, agent] { (void)snapshot(agent, snapshots); });
    for (std::thread& t : threads) t.join();
    twos.push_back(harness::seconds(Clock::now() - start));
    ratios.push_back(twos.back() / ones.back());
  }
  harness::time_row("2 agents x snapshots of two windows in parallel beside one's",
                    {timed_run::median(twos), timed_run::median(ones), timed_run::median(ratios)}, 1.3);
  if (unread.load() > 0) std::printf("  (%d snapshots did not read the window)\n", unread.load());

  // The live view of the progress window: the helper's stream alone, then a
  // viewer of the agent's window, each for as long.
  const Clock::duration length = std::chrono::seconds(seconds);
  harness::run_for({VORO_AI, "window", "stream", "--window", std::to_string(windows[2].id), "--max-w", "640", "--max-h",
                    "480", "--fps", "8"},
                   work / "stream.bin", env, length);
  const std::size_t written = stream_frames(slurp(work / "stream.bin"));
  harness::run_for({VORO_DEV, "watch-window", watcher, "640", "480"}, work / "viewer.txt", env, length);
  const std::size_t seen = viewer_frames(slurp(work / "viewer.txt"));
  std::printf("  %-58s %9zu\n", "frames a viewer acknowledging at once received", seen);
  std::printf("  %-58s %9zu\n", "frames the helper's stream wrote alone", written);
  const double ratio = written > 0 ? static_cast<double>(seen) / static_cast<double>(written) : 0;
  std::printf("  frames ratio %.2f x  (target >= 0.90)  %s\n", ratio, harness::verdict(written > 0 && ratio >= 0.9));
  agents.push_back(watcher);
  for (const std::string& agent : agents) run_to_file({voro.string(), "kill", agent}, "", work / "kill.txt", env);
  return stop(0);
}
