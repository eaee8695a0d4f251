// bench/plugin_daemon: what the daemon adds to an extension. A real daemon
// in a scratch home installs the hello fixture (review, then install with
// its secret) and starts its host at the first call. Two rows, medians:
// - `CallMcpTool` of hello's greet through the daemon (the gateway, its
//   connection to the warm host) beside the same `tools/call` line on a warm
//   `voro-plugin-host serve` pipe of our own plus an empty round trip (a
//   Ping) to the daemon, which every request through the daemon pays and
//   the pipe alone never does, in rounds taken in turn; and, for
//   information, beside the pipe alone;
// - `ReviewPlugin` of the folder (reading it, the digest, staging, the
//   host's compile) beside running `voro-plugin-host compile` on a copy of
//   the same folder.
// Prints the medians, their ratios and PASS or MISS.
//
//   plugin_daemon [--voro PATH] [--runs N] [--calls N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "bench/plugin_serve/served.h"
#include "bench/voro_server.h"
#include "core/client.h"
#include "core/mcp/servers.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;
using harness::Clock;
using plugin_bench::fail;

constexpr double kCallTarget = 1.5;
constexpr double kReviewTarget = 1.3;
constexpr int kWarmUp = 20;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Result<plugin::Review> review(client::Connection& c, const fs::path& folder) {
  Result<proto::Outcome<plugin::Review>> answer = c.request<proto::Outcome<plugin::Review>>(
      proto::ClientMsg::ReviewPlugin{folder, false},
      [](proto::ServerMsg& reply) -> std::optional<proto::Outcome<plugin::Review>> {
        if (auto* r = reply.get_if<proto::ServerMsg::PluginReview>()) return std::move(r->review);
        return std::nullopt;
      });
  if (!answer) return std::move(answer).error();
  if (!answer->ok()) return Error(answer->error());
  return answer->value();
}

// Sends `msg`, then a Ping; the daemon's refusal when one came before the Pong.
Status confirmed(client::Connection& c, const proto::ClientMsg& msg) {
  VORO_TRY_STATUS(c.send(msg));
  return c.request_until(proto::ClientMsg::Ping{}, [](proto::ServerMsg& m) { return m.is<proto::ServerMsg::Pong>(); });
}

Result<std::string> call(client::Connection& c, const std::string& name, const fs::path& cwd) {
  return c.request<std::string>(proto::ClientMsg::CallMcpTool{std::nullopt, cwd, name, R"({"q":1})"},
                                [](proto::ServerMsg& reply) -> std::optional<std::string> {
                                  if (auto* r = reply.get_if<proto::ServerMsg::McpResult>()) return r->result;
                                  return std::nullopt;
                                });
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> voro_flag;
  int runs = 9;
  int calls = 100;
  if (!harness::parse_flags(argc, argv,
                            {{"--voro", [&](const std::string& v) { voro_flag = v; }},
                             {"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }},
                             {"--calls", [&](const std::string& v) { calls = harness::at_least(v, 1); }}},
                            "plugin_daemon [--voro PATH] [--runs N] [--calls N]")) {
    return 2;
  }
  Result<fs::path> voro = harness::voro_binary(voro_flag);
  if (!voro) fail(voro.error().text());
  harness::catch_interrupts();
  test_support::become_terminal_user();
  test_support::TempHome home;
  const fs::path source = home.path() / "src" / "hello";
  const plugin_bench::Prepared prepared = plugin_bench::prepare(home.path() / "served" / "hello");
  fs::create_directories(source);
  for (const char* file : {"plugin.wasm", "voro-plugin.toml"}) {
    fs::copy_file(prepared.boot.dir / file, source / file);
  }

  Result<bench::VoroServer> daemon = bench::VoroServer::start(*voro);
  if (!daemon) fail(daemon.error().text());
  Result<client::Connection> connection =
      client::Connection::open_at(paths::socket_path(), client::ClientKind::Cli, std::chrono::seconds(20));
  if (!connection) fail(connection.error().text());
  client::Connection& c = *connection;

  Result<plugin::Review> first = review(c, source);
  if (!first) fail("review: " + first.error().text());
  std::vector<std::pair<std::string, auth::Secret>> settings{{"TOKEN", auth::Secret{std::string("t0k")}}};
  if (Status done = confirmed(c, proto::ClientMsg::InstallPlugin{first->id, first->digest, settings}); !done) {
    fail("install: " + done.error().text());
  }
  const std::string tool = mcp::tool_name("hello", "greet");
  Result<std::string> answered = call(c, tool, home.path());
  if (!answered || answered->find(R"("text":"hello")") == std::string::npos) {
    fail("the first call through the daemon: " + (answered ? *answered : answered.error().text()) + "\n" +
         daemon->log());
  }

  std::printf("plugin daemon (medians)\n");
  {
    plugin_bench::Served host(prepared.boot.dir, prepared.boot_line);
    std::uint64_t id = 0;
    auto through_daemon = [&] {
      Result<std::string> r = call(c, tool, home.path());
      if (!r || r->find(R"("text":"hello")") == std::string::npos) fail("a call through the daemon failed");
    };
    for (int i = 0; i < kWarmUp && !harness::interrupted(); ++i) {
      through_daemon();
      plugin_bench::call_greet(host, ++id);
    }
    // A request the daemon answers on the connection's reading thread, with
    // no work: what any request through the daemon pays for its round trip.
    auto round_trip = [&] {
      if (!c.request_until(proto::ClientMsg::Ping{}, [](proto::ServerMsg& m) { return m.is<proto::ServerMsg::Pong>(); })) {
        fail("a Ping went unanswered");
      }
    };
    std::vector<double> ours, floor, trips, ratios;
    for (int r = 0; r < runs && !harness::interrupted(); ++r) {
      auto start = Clock::now();
      for (int k = 0; k < calls; ++k) through_daemon();
      ours.push_back(harness::seconds(Clock::now() - start));
      start = Clock::now();
      for (int k = 0; k < calls; ++k) plugin_bench::call_greet(host, ++id);
      floor.push_back(harness::seconds(Clock::now() - start));
      start = Clock::now();
      for (int k = 0; k < calls; ++k) round_trip();
      trips.push_back(harness::seconds(Clock::now() - start));
      ratios.push_back(ours.back() / (floor.back() + trips.back()));
    }
    if (!ours.empty()) {
      // What is left over the pipe and the round trip is the call's own path
      // in the daemon (its request thread, the catalogue look-up, the host's
      // answer handed back, the reply's writer). Judged within each round,
      // where the three met the same machine.
      const double with_trip = median(floor) + median(trips);
      const std::string what =
          "tools/call through the daemon over a serve pipe and a round trip (" + std::to_string(calls) + ")";
      harness::time_row(what.c_str(), {median(ours), with_trip, median(ratios)}, kCallTarget);
      std::printf("  %-58s %8.1f ms   floor %8.1f ms   ratio %5.2f  (information)\n", "  the same over the pipe alone",
                  median(ours) * 1000, median(floor) * 1000, median(floor) > 0 ? median(ours) / median(floor) : 0);
    }
  }

  {
    const fs::path copy = home.path() / "compiled" / "hello";
    fs::create_directories(copy);
    for (const char* file : {"plugin.wasm", "voro-plugin.toml"}) fs::copy_file(source / file, copy / file);
    const std::vector<std::string> compile = {VORO_PLUGIN_HOST, "compile", copy.string()};
    std::vector<double> ours, floor;
    for (int r = 0; r < runs && !harness::interrupted(); ++r) {
      auto start = Clock::now();
      Result<plugin::Review> again = review(c, source);
      ours.push_back(harness::seconds(Clock::now() - start));
      if (!again) fail("review: " + again.error().text());
      start = Clock::now();
      const int code = harness::run_to_file(compile, {}, home.path() / "compile.out");
      floor.push_back(harness::seconds(Clock::now() - start));
      if (code != 0) fail("voro-plugin-host compile failed");
    }
    if (!ours.empty()) {
      harness::time_row("ReviewPlugin of hello over voro-plugin-host compile of it", median(ours), median(floor),
                        kReviewTarget);
    }
  }
  return 0;
}
