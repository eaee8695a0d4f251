// device_bench: the phone bench's speed goals, each as a ratio against a
// floor measured in the same run, printed with PASS or MISS:
//   - toolchain::run of /bin/true within 1.5x of posix_spawn + waitpid (medians);
//   - a tool past its time limit returns within 1.05x of the limit;
//   - a cached Bench answer within 2x of a Ping round trip (medians).
//
//   device_bench [--runs N] [--voro PATH]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "bench/voro_server.h"
#include "cli/daemon/devices/toolchain.h"
#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/temp_home.h"

// Runs three measurements in a fixed order from main and stops at the first that fails, so later
// rows are then not printed. Where a row has a measured floor, each turn of its loop takes one
// floor sample and one sample of the thing judged, so a change in the machine's speed meets both.
// The samples go through the median (the time limit uses its slowest) to one shared printer that
// forms the ratio. A MISS only shows in the printed row: the exit status tells whether the
// measurements worked, not whether the goals were met.
extern char** environ;

namespace {

using harness::Clock;

// Takes a copy, so sorting leaves the caller's samples in their order. An even count gives the
// upper of the two middle values: 300 samples read index 150. No samples gives 0.
double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// posix_spawn returns an error number rather than -1, so anything but 0 is a failure. The waitpid
// is part of the floor and also reaps the child, so no zombies pile up over the runs.
bool bare_spawn() {
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid;
}

// The limit itself still passes: 3 ms over a 2 ms floor is 1.50 and meets 1.5. A floor of 0 gives
// ratio 0 instead of a division by zero.
void line(const char* what, double value, double floor, double ratio_limit) {
  const double ratio = floor > 0 ? value / floor : 0;
  std::printf("  %-48s %9.3f ms  floor %9.3f ms  ratio %5.2f <= %.2f  %s\n", what, value, floor, ratio, ratio_limit,
              harness::verdict(ratio <= ratio_limit));
}

bool run_against_spawn(int runs) {
  std::vector<double> runner_ms, spawn_ms;
  for (int i = 0; i < runs && !harness::interrupted(); ++i) {
    Clock::time_point start = Clock::now();
    if (!bare_spawn()) return false;
    spawn_ms.push_back(ms_since(start));
    start = Clock::now();
    Result<devices::ToolOutput> done = toolchain::run(runner::Command{"/bin/true"}, std::nullopt, std::chrono::seconds(5));
    if (!done || done->code != 0) return false;
    runner_ms.push_back(ms_since(start));
  }
  line("toolchain::run of /bin/true (median)", median_ms(runner_ms), median_ms(spawn_ms), 1.5);
  return true;
}

bool time_limit(int runs) {
  std::vector<double> took;
  for (int i = 0; i < runs && !harness::interrupted(); ++i) {
    const Clock::time_point start = Clock::now();
    Result<devices::ToolOutput> done =
        toolchain::run(runner::Command{"/bin/sleep", {"30"}}, std::nullopt, std::chrono::seconds(1));
    // A result would mean the 30 s sleep ended inside a 1 s limit; here the error is the expected
    // outcome.
    if (done) return false;
    took.push_back(ms_since(start));
  }
  // The floor is the limit itself, 1000 ms, and the slowest run is judged, so every run must
  // return within 1050 ms.
  line("a 1 s limit on a tool that sleeps (slowest)", *std::max_element(took.begin(), took.end()), 1000, 1.05);
  return true;
}

bool bench_against_ping(const std::filesystem::path& voro, int runs) {
  // Locals are destroyed in reverse order: the connection goes first, then the server, and the
  // home last.
  test_support::TempHome home;
  test_support::ScopedEnv no_root("VORO_DEVICE_ROOT", std::nullopt);
  Result<bench::VoroServer> server = bench::VoroServer::start(voro);
  if (!server) {
    std::fprintf(stderr, "device_bench: %s\n", server.error().text().c_str());
    return false;
  }
  Result<client::Connection> conn = client::Connection::open(proto::ClientKind::Cli);
  if (!conn) {
    std::fprintf(stderr, "device_bench: %s\n", conn.error().text().c_str());
    return false;
  }
  auto ask = [&](const proto::ClientMsg& msg, bool bench) -> bool {
    Result<bool> got = conn->request<bool>(msg, [bench](proto::ServerMsg& reply) -> std::optional<bool> {
      // A reply of the other kind gives nullopt, so a Pong never counts as the answer to a Bench
      // request.
      if (bench && reply.is<proto::ServerMsg::Bench>()) return true;
      if (!bench && reply.is<proto::ServerMsg::Pong>()) return true;
      return std::nullopt;
    });
    return got.ok();
  };
  if (!ask(proto::ClientMsg::Bench{true, std::nullopt}, true)) return false;  // fills the cache
  std::vector<double> bench_ms, ping_ms;
  for (int i = 0; i < runs && !harness::interrupted(); ++i) {
    Clock::time_point start = Clock::now();
    if (!ask(proto::ClientMsg::Ping{}, false)) return false;
    ping_ms.push_back(ms_since(start));
    start = Clock::now();
    if (!ask(proto::ClientMsg::Bench{false, std::nullopt}, true)) return false;
    bench_ms.push_back(ms_since(start));
  }
  line("a cached Bench answer (median)", median_ms(bench_ms), median_ms(ping_ms), 2.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  int runs = 300;
  std::optional<std::string> given;
  if (!harness::parse_flags(argc, argv,
                            {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 5); }},
                             {"--voro", [&](const std::string& v) { given = v; }}},
                            "device_bench [--runs N] [--voro PATH]")) {
    return 2;
  }
  // Resolved before anything is timed, so a missing binary ends the program at once.
  Result<std::filesystem::path> voro = harness::voro_binary(given);
  if (!voro) {
    std::fprintf(stderr, "device_bench: %s\n", voro.error().text().c_str());
    return 1;
  }
  std::printf("== the phone bench (%d runs)\n", runs);
  // The time limit keeps to 3 runs whatever --runs says, as each lasts about a second.
  if (!run_against_spawn(runs) || !time_limit(3) || !bench_against_ping(*voro, runs)) {
    std::fprintf(stderr, "device_bench: a measurement failed\n");
    return 1;
  }
  return 0;
}
