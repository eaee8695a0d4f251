// A command run at a station of this machine, through the daemon: a
// RunOnStation of `true` on one open connection (the request, the folder
// check, the process in its own group with both pipes read, the wait, the
// audit entry and the RunResult), beside `sh -c true` spawned and reaped
// alone in this process, timed in turns in one run. The target: the
// daemon's run within 3 times the shell alone, at the median of the turns'
// ratios.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace {

using proto::ClientMsg;
using proto::ServerMsg;

constexpr double kTarget = 3.0;

bool shell_alone() {
  char sh[] = "/bin/sh", c[] = "-c", cmd[] = "true";
  char* argv[] = {sh, c, cmd, nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 101;
  std::optional<std::string> binary;
  if (!harness::parse_flags(argc, argv,
                            {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 5); }},
                             {"--voro", [&](const std::string& v) { binary = v; }}},
                            "stations_bench [--runs N] [--voro PATH]")) {
    return 2;
  }
  Result<std::filesystem::path> voro = harness::voro_binary(binary);
  if (!voro) {
    std::fprintf(stderr, "stations_bench: %s\n", voro.error().text().c_str());
    return 1;
  }
  test_support::TempHome home;
  test_support::TempDir folder("voro-bench-station");
  Result<test_support::DaemonLauncher> daemon =
      test_support::DaemonLauncher::start(*voro, std::chrono::seconds(30), {{"SHELL", "/bin/sh"}});
  if (!daemon) {
    std::fprintf(stderr, "stations_bench: %s\n", daemon.error().text().c_str());
    return 1;
  }
  Result<client::Connection> connection =
      client::Connection::open_at(daemon->socket(), proto::ClientKind::Cli, std::chrono::seconds(20));
  if (!connection) {
    std::fprintf(stderr, "stations_bench: %s\n", connection.error().text().c_str());
    return 1;
  }
  std::uint64_t next = 1;
  bool all_ok = true;
  auto one_run = [&] {
    const std::uint64_t req = next++;
    Result<ServerMsg::RunResult> got = connection->request<ServerMsg::RunResult>(
        ClientMsg::RunOnStation{req, folder.path(), "true", 30},
        [&](ServerMsg& m) -> std::optional<ServerMsg::RunResult> {
          auto* r = m.get_if<ServerMsg::RunResult>();
          if (r == nullptr || r->req != req) return std::nullopt;
          return std::move(*r);
        });
    all_ok = all_ok && got && got->result.ok() && got->result.value().code == 0;
  };
  auto one_shell = [&] { all_ok = shell_alone() && all_ok; };
  // Warm both up, then time them in turns so that both see the same machine.
  for (int i = 0; i < 5; ++i) {
    one_run();
    one_shell();
  }
  std::vector<double> ours, floor, ratios;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(timed_run::median_ms(1, one_run));
    floor.push_back(timed_run::median_ms(1, one_shell));
    ratios.push_back(ours.back() / floor.back());
  }
  if (!all_ok) {
    std::fprintf(stderr, "stations_bench: a run failed\n");
    return 1;
  }
  const double ours_ms = timed_run::median(ours);
  const double floor_ms = timed_run::median(floor);
  std::printf("== stations (%d runs of `true`, side by side)\n", runs);
  std::printf("  %-52s %9.3f ms\n", "sh -c true spawned alone (median)", floor_ms);
  // Judged within each turn, where both met the same machine.
  const double ratio = timed_run::median(ratios);
  std::printf("  %-52s %9.3f ms  ratio %.2f <= %.2f  %s\n", "RunOnStation of true through the daemon (median)",
              ours_ms, ratio, kTarget, harness::verdict(ratio <= kTarget));
  return 0;
}
