// bench/fleet_command: one remote daemon (B of the fleet lab, root only)
// reached two ways from A, both linked before anything is timed: "vm-b"
// through the network nodes and "vm-c", the same user under an SSH alias,
// through its `ssh -L` tunnel. Side by side in the same run, taken in turn:
//   - `voro -m vm-b ls` beside `voro -m vm-c ls` (median of 20; target ≤ 1.5×);
//   - a 256 MiB download (curl in A's namespace) through `voro port` on
//     vm-b, beside the same through vm-c's SSH forward (median of 3;
//     target ≤ 3×), and two such downloads at once through the nodes
//     (no target: it tells a flow-control window from per-packet work).
// Prints each figure and PASS or MISS per target.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "core/runner.h"
#include "tests/support/fleet_lab.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::FleetLab;

constexpr std::size_t kDownload = 256u << 20;

struct Ran {
  int code = -1;
  std::string out, err;
};

Ran voro(const std::filesystem::path& program, std::vector<std::string> args) {
  runner::Command command{program.string(), std::move(args)};
  command.timeout = 120s;
  Result<runner::Finished> done = runner::run(command);
  if (!done) return {-1, "", done.error().text()};
  return {done->code.value_or(-1), done->out, done->err};
}

// The line of `voro machines` that starts with `id`.
std::string listed_line(const std::filesystem::path& program, const std::string& id) {
  const std::string out = voro(program, {"machines"}).out;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at);
    if (line.starts_with(id + " ")) return line;
  }
  return "";
}

int local_port_of(const std::string& line) {
  const std::string head = "http://localhost:";
  return line.starts_with(head) ? std::atoi(line.c_str() + head.size()) : 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int fail(const std::string& why) {
  std::fprintf(stderr, "fleet_command: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  std::optional<std::string> voro_flag;
  if (!harness::parse_flags(argc, argv, {{"--voro", [&](const std::string& v) { voro_flag = v; }}},
                            "fleet_command [--voro PATH]")) {
    return 2;
  }
  if (std::optional<std::string> why = test_support::fleet_lab_unavailable()) {
    std::printf("fleet_command: %s\n", why->c_str());
    return 0;
  }
  Result<std::filesystem::path> program = harness::voro_binary(voro_flag);
  if (!program) return fail(program.error().text());
  test_support::become_terminal_user();  // only the user touches the fleet

  Result<std::unique_ptr<FleetLab>> started =
      FleetLab::start({*program, program->parent_path() / "net" / "voro-rendezvous", true});
  if (!started) return fail(started.error().text());
  FleetLab& lab = **started;
  if (Result<void> up = lab.start_daemon(); !up) return fail(up.error().text());

  // vm-b installed over SSH and reached through the nodes; vm-c the same
  // user, reached over its tunnel.
  if (Ran added = voro(*program, {"machines", "add", FleetLab::kB, "--name", "vm-b"}); added.code != 0) {
    return fail("add vm-b: " + added.err);
  }
  if (Ran installed = voro(*program, {"machines", "install", "vm-b"}); installed.code != 0) {
    return fail("install vm-b: " + installed.out + installed.err + lab.daemon_log());
  }
  if (Ran added = voro(*program, {"machines", "add", FleetLab::kC}); added.code != 0) return fail("add vm-c: " + added.err);
  // Linked already: vm-b over its direct path (not yet through the relay's),
  // vm-c over its tunnel.
  for (const auto& [id, via] : {std::pair{"10-77-0-2", " direct "}, std::pair{"vm-c", " SSH "}}) {
    if (!test_support::wait_until([&] {
          const std::string line = listed_line(*program, id);
          return line.find(via) != std::string::npos && line.find("connected") != std::string::npos;
        }, test_support::kPatience)) {
      return fail(std::string(id) + " never connected: " + voro(*program, {"machines"}).out);
    }
  }
  bool all = true;

  // 1. A command of the fleet machine's daemon, both ways.
  {
    bool answered = true;
    auto ls_on = [&](const char* machine) {
      Ran ran = voro(*program, {"-m", machine, "ls"});
      if (ran.code != 0) {
        answered = false;
        std::fprintf(stderr, "fleet_command: voro -m %s ls: %s\n", machine, ran.err.c_str());
      }
    };
    ls_on("vm-b");  // both links warm
    ls_on("vm-c");
    const harness::Medians m = harness::alternating_medians(20, [&] { ls_on("vm-b"); }, [&] { ls_on("vm-c"); });
    const double ratio = m.ours / m.floor;
    const bool met = answered && ratio <= 1.5;
    all = all && met;
    std::printf("voro -m vm-b ls through the nodes %.1f ms, voro -m vm-c ls through the tunnel %.1f ms: %.2fx (<= 1.5)%s %s\n",
                m.ours * 1000, m.floor * 1000, ratio, answered ? "" : " (a command failed)", harness::verdict(met));
  }

  // 2. A 256 MiB download from B's web server, through each way's port.
  {
    const std::filesystem::path www = lab.scratch() / "www";
    std::filesystem::create_directories(www);
    {
      std::ofstream big(www / "big", std::ios::binary);
      std::string chunk(1u << 20, '\0');
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
      for (std::size_t written = 0; written < kDownload; written += chunk.size()) big.write(chunk.data(), chunk.size());
      if (!big) return fail("could not write the download");
    }
    if (Result<void> served = lab.serve_on_b(www, 8000); !served) return fail(served.error().text());
    const Ran by_net = voro(*program, {"port", "8000@vm-b"});
    const Ran by_ssh = voro(*program, {"port", "8000@vm-c"});
    const int net_port = local_port_of(by_net.out), ssh_port = local_port_of(by_ssh.out);
    if (net_port == 0) return fail("voro port 8000@vm-b: " + by_net.out + by_net.err);
    if (ssh_port == 0) return fail("voro port 8000@vm-c: " + by_ssh.out + by_ssh.err);
    bool whole = true;
    auto download = [&](int port) {
      const auto start = Clock::now();
      Result<runner::Finished> got =
          lab.run_in_a("curl -sS -o /dev/null -w '%{size_download}' http://127.0.0.1:" + std::to_string(port) + "/big");
      const double took = harness::seconds(Clock::now() - start);
      if (!got || got->code != 0 || got->out != std::to_string(kDownload)) {
        whole = false;
        std::fprintf(stderr, "fleet_command: the download on %d: %s\n", port,
                     got ? (got->out + got->err).c_str() : got.error().text().c_str());
      }
      return took;
    };
    download(net_port);  // both ways warm, the file in B's page cache
    download(ssh_port);
    std::vector<double> ours, theirs;
    for (int run = 0; run < 3 && !harness::interrupted(); ++run) {
      ours.push_back(download(net_port));
      theirs.push_back(download(ssh_port));
    }
    const double ratio = median(ours) / median(theirs);
    const bool met = whole && ratio <= 3.0;
    all = all && met;
    std::printf("256 MiB through voro port on vm-b (nodes) %.2f s, on vm-c (ssh -L) %.2f s: %.2fx (<= 3)%s %s\n",
                median(ours), median(theirs), ratio, whole ? "" : " (a download failed)", harness::verdict(met));
    // No target: whether one download is held by its stream's flow-control
    // window (two at once then take about the time of one) or by the nodes'
    // work on each packet (two take twice as long).
    const std::string one = "curl -sS -o /dev/null http://127.0.0.1:" + std::to_string(net_port) + "/big";
    const auto start = Clock::now();
    Result<runner::Finished> both = lab.run_in_a(one + " & " + one + " & wait");
    const double took = harness::seconds(Clock::now() - start);
    if (!both || both->code != 0) std::fprintf(stderr, "fleet_command: two downloads at once failed\n");
    std::printf("two 256 MiB downloads at once through the nodes %.2f s, one %.2f s: %.2fx\n", took, median(ours),
                took / median(ours));
  }
  return all ? 0 : 1;
}
