// bench/plugin_events: what the extensions' road costs its callers.
// 1. plugins::emit of 10,000 events while the one extension that follows
//    them has a host that never answers (its queue stays full and the router
//    keeps dropping), beside sending the same values on a bare Channel.
//    Within 2x.
// 2. One panel drawn by the daemon's code (table, checks, gateway, masking,
//    reading and clamping) on the real plug-in host with the hello fixture,
//    beside the same voro/panel request written by hand on a warm
//    `voro-plugin-host serve` pipe. Within 1.5x.
// Prints each median, the ratio and PASS or MISS.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "cli/daemon/extensions/events.h"
#include "cli/daemon/extensions/panels.h"
#include "cli/daemon/gateway/connection.h"
#include "cli/daemon/gateway/extensions.h"
#include "cli/daemon/gateway/table.h"
#include "cli/daemon/plugins/table.h"
#include "core/channel.h"
#include "core/digest.h"
#include "core/plugin/extension.h"
#include "core/runner.h"
#include "core/versioned.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int kEvents = 10000;

// Answers the start-up and then nothing: a host stopped in the middle.
constexpr const char kStuckHost[] = R"sh(#!/bin/sh
read -r boot
while IFS= read -r line; do
  id=$(printf '%s' "$line" | sed -n 's/^{"jsonrpc":"2.0","id":\([0-9]*\),"method":"\(initialize\|tools\/list\)".*/\1/p')
  [ -n "$id" ] && printf '{"jsonrpc":"2.0","id":%s,"result":{"protocolVersion":"2025-11-25","tools":[]}}\n' "$id"
done
)sh";

plugin::Event sample(int i) {
  return plugin::Event{plugin::Topic::TurnDone, static_cast<std::uint64_t>(i), "/work/app",
                       {proto::SessionId::random()}, std::string("turn")};
}

void register_entry(plugins::InstalledPlugin entry, std::vector<Json> tools = {}) {
  const proto::McpServer record = plugins::server_record(entry);
  plugins::put(std::move(entry));
  gateway::start_extension_server(record, std::move(tools), false);
}

bool emit_row(const vorod::StateHandle& state, test_support::TempHome& home) {
  const fs::path host = home.write("bin/stuck-host", kStuckHost);
  ::chmod(host.c_str(), 0755);
  plugins::ScopedHostProgram stand_in(host);
  fs::create_directories(plugins::dir() / "stuck");
  plugins::InstalledPlugin e;
  e.record.id = e.manifest.id = "stuck";
  e.manifest.name = "Stuck";
  e.manifest.events = e.record.granted.events = {"turn_done"};
  register_entry(e);
  plugins::start_event_router(state);

  std::vector<plugin::Event> values;
  for (int i = 0; i < kEvents; ++i) values.push_back(sample(i));
  const auto ours = [&] {
    for (const plugin::Event& v : values) plugins::emit(v);
  };
  const auto floor = [&] {
    Channel<plugin::Event> bare;
    for (const plugin::Event& v : values) bare.send(v);
  };
  // A warm-up of each, then the two in turns, judged within each turn: the
  // bare channel alone moved between 4 and 13 ms from one run to another.
  ours();
  floor();
  const harness::Medians legs = harness::alternating_medians(15, ours, floor);
  harness::time_row("emit 10,000 events, one host stuck / bare channel", legs, 2.0);
  plugins::remove("stuck");
  (void)gateway::remove_extension_server("stuck");
  return legs.ratio <= 2.0;
}

// The hello fixture compiled as the install does, in <home>/plugins/hello.
Result<plugin::Boot> prepare_hello() {
  const fs::path dir = plugins::dir() / "hello";
  fs::create_directories(dir);
  for (const char* name : {"plugin.wasm", "voro-plugin.toml"}) {
    fs::copy_file(fs::path(VORO_PLUGIN_FIXTURES) / "hello" / name, dir / name, fs::copy_options::overwrite_existing);
  }
  Result<runner::Finished> compiled = runner::run({VORO_PLUGIN_HOST, {"compile", dir.string()}, std::nullopt,
                                                   std::nullopt, std::chrono::seconds(120)});
  if (!compiled) return std::move(compiled).error();
  Json answer = Json::parse(compiled->out, nullptr, false);
  if (!answer.is_object()) return Error("the compile answered: " + compiled->out + compiled->err);
  std::optional<std::string> wasm = versioned::read_bytes_or_none(dir / "plugin.wasm");
  return plugin::Boot{dir, "hello", digest::sha256_hex(wasm.value_or("")), answer.value("cwasm_sha256", ""),
                      answer.value("engine", "")};
}

// A `voro-plugin-host serve` on pipes, driven by hand.
class Pipe {
 public:
  explicit Pipe(const plugin::Boot& boot) {
    runner::Command command{.program = VORO_PLUGIN_HOST, .args = {"serve"}, .cwd = boot.dir, .env = runner::Env{}};
    runner::SpawnOptions streams;
    streams.in = runner::Stdio::Pipe;
    streams.out = runner::Stdio::Pipe;
    auto child = runner::spawn(command, streams);
    if (!child) return;
    child_.emplace(std::move(*child));
    in_ = child_->take_stdin();
    out_ = ::fdopen(child_->take_stdout(), "r");
    Json line;
    (void)proto::to_json(boot, line);
    send(line);
    (void)ask("initialize", Json{{"protocolVersion", "2025-11-25"}, {"capabilities", Json::object()},
                                 {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
    send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }
  ~Pipe() {
    if (in_ >= 0) ::close(in_);
    if (out_) ::fclose(out_);
    if (child_) (void)child_->wait();
  }
  bool ok() const { return out_ != nullptr; }
  Json ask(const std::string& method, const Json& params) {
    send(Json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}});
    char* line = nullptr;
    std::size_t size = 0;
    Json answer;
    while (::getline(&line, &size, out_) > 0) {
      answer = Json::parse(line, nullptr, false);
      if (answer.is_object() && answer.value("id", Json()) == Json(id_)) break;
    }
    std::free(line);
    return answer;
  }

 private:
  void send(const Json& message) {
    const std::string text = message.dump() + "\n";
    (void)!::write(in_, text.data(), text.size());
  }
  std::optional<runner::Child> child_;
  int in_ = -1;
  FILE* out_ = nullptr;
  int id_ = 0;
};

bool panel_row(const vorod::StateHandle& state) {
  Result<plugin::Boot> boot = prepare_hello();
  if (!boot) {
    std::printf("panel: %s\n", boot.error().text().c_str());
    return false;
  }
  Result<plugin::Manifest> manifest = plugin::Manifest::read(boot->dir);
  if (!manifest) {
    std::printf("panel: %s\n", manifest.error().text().c_str());
    return false;
  }
  plugins::ScopedHostProgram real(VORO_PLUGIN_HOST);
  plugins::InstalledPlugin e;
  e.record.id = "hello";
  e.record.wasm_sha256 = boot->wasm_sha256;
  e.record.cwasm_sha256 = boot->cwasm_sha256;
  e.record.engine = boot->engine;
  e.manifest = *manifest;
  register_entry(e, e.manifest.tool_defs());
  const Json context = {{"project", "/work/app"}, {"agent", nullptr}};
  Pipe pipe(*boot);
  if (!pipe.ok()) {
    std::printf("panel: the host did not start\n");
    return false;
  }
  bool answered = true;
  auto through_daemon = [&] {
    answered = answered && plugins::render_extension_panel(state, "hello", "status", std::nullopt, "/work/app");
  };
  auto on_the_pipe = [&] {
    answered = answered && pipe.ask("voro/panel", Json{{"panel", "status"}, {"context", context}}).contains("result");
  };
  // Both warm, then in turn: a call takes a tenth of a millisecond, so a
  // busy moment of the machine would otherwise weigh on one leg only.
  through_daemon();
  on_the_pipe();
  const harness::Medians medians = harness::alternating_medians(1001, through_daemon, on_the_pipe);
  if (!answered) std::printf("panel: a call failed\n");
  harness::time_row("panel through the daemon / voro/panel on a warm pipe", medians.ours, medians.floor, 1.5);
  for (const gateway::EntryHandle& entry : gateway::all_entries()) gateway::stop(*entry);
  return answered && medians.ours <= medians.floor * 1.5;
}

}  // namespace

int main() {
  test_support::TempHome home;
  auto state = std::make_shared<vorod::DaemonState>();
  {
    std::lock_guard<std::mutex> lock(gateway::table().state_mu);
    gateway::table().state = state;
  }
  // The connections start the real hosts and answer their requests, as the
  // daemon's start-up sets them.
  gateway::extension_host() = {gateway::start_extension_process, gateway::answer_host_request_in_background};
  const bool emitted = emit_row(state, home);
  const bool drawn = panel_row(state);
  std::printf("plugin_events: %s\n", harness::verdict(emitted && drawn));
  return 0;
}
