// window_tools: the agents' window tools on a private X desktop (Xvfb, a
// session bus, two zenity forms), each beside a floor measured in the same
// run, printed with PASS or MISS:
//   - a snapshot through `voro mcp-call` beside `voro-ai window tree` of the
//     same window plus one voro_window_list call, alone (goal: within 1.3x);
//   - 2 agents taking their snapshots of two windows in parallel beside one
//     agent's (goal: within 1.3x).
//
//   window_tools [--snapshots N]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/x_desktop.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  int snapshots = 30;
  if (!harness::parse_flags(argc, argv,
                            {{"--snapshots", [&](const std::string& v) { snapshots = harness::at_least(v, 1); }}},
                            "window_tools [--snapshots N]")) {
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

  // The two zenity windows, as the desktop helper lists them.
  std::vector<Zenity> windows;
  Result<Clock::time_point> listed = harness::poll_until(
      "the zenity windows", std::chrono::milliseconds(100), std::chrono::seconds(30), [&]() -> Result<bool> {
        run_to_file({VORO_AI, "window", "list"}, "", work / "list.json", env);
        const json reply = json::parse(slurp(work / "list.json"), nullptr, false);
        windows.clear();
        if (reply.is_object() && reply["windows"].is_array()) {
          for (const json& w : reply["windows"]) {
            if (w.value("app", "").find("enity") == std::string::npos) continue;
            windows.push_back({w.value("id", 0u), w.value("pid", 0)});
          }
        }
        return windows.size() >= 2;
      });
  if (!listed) {
    std::fprintf(stderr, "window_tools: %s\n", listed.error().text().c_str());
    return stop(1);
  }

  // Two shell sessions, each lent one of the windows.
  std::vector<std::string> agents;
  for (std::size_t i = 0; i < 2; ++i) {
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

  start = Clock::now();
  std::vector<std::thread> threads;
  for (const std::string& agent : agents) threads.emplace_back([&, agent] { (void)snapshot(agent, snapshots); });
  for (std::thread& t : threads) t.join();
  const double two = harness::seconds(Clock::now() - start);
  harness::time_row("2 agents x snapshots of two windows in parallel beside one's", two, one, 1.3);
  if (unread.load() > 0) std::printf("  (%d snapshots did not read the window)\n", unread.load());
  for (const std::string& agent : agents) run_to_file({voro.string(), "kill", agent}, "", work / "kill.txt", env);
  return stop(0);
}
