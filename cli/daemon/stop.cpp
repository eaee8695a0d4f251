#include "cli/daemon/stop.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/daemon/automations/service.h"
#include "cli/daemon/awake/awake.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/state.h"
#include "cli/daemon/debug/slots.h"
#include "cli/daemon/devices/table.h"
#include "cli/daemon/devices/workers.h"
#include "cli/daemon/window/grants.h"
#include "cli/daemon/gateway/registry.h"
#include "cli/daemon/limits/probe.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/recovery/persist.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/services/registry.h"
#include "cli/daemon/shipyard/shipyard.h"
#include "cli/daemon/session/session_run.h"

namespace vorod {
namespace {

// Takes the stop flag, logs `line` and removes the socket, so that a client
// that starts next does not find a dead one. False when another stop runs.
bool begin(DaemonState& state, std::string_view line) {
  if (state.stopping.exchange(true)) return false;
  log(line);
  ::unlink(state.socket.c_str());
  return true;
}

// Saves state.json after every other step has changed what it holds, and
// ends the process without running static destructors: the other threads
// still use what they would tear down.
[[noreturn]] void finish(DaemonState& state) {
  limits::end_probes();
  shipyard::end_probes();
  gateway::stop_all_servers();
  memory::flush_all();
  automations::flush();
  pipelines::flush();
  shipyard::save();
  signals::flush();
  save_state(state);
  ::_exit(0);
}

constexpr auto kAgentsGrace = std::chrono::seconds(4);
constexpr auto kAlivePoll = std::chrono::milliseconds(50);

bool any_alive(const std::vector<SessionHandle>& list) {
  return std::any_of(list.begin(), list.end(), [](const SessionHandle& s) { return s->info().pid.has_value(); });
}

void save_screens(DaemonState& state, const std::vector<SessionHandle>& list) {
  for (const SessionHandle& s : list) s->save_screen(state);
}

}  // namespace

void stop_all(DaemonState& state) {
  if (!begin(state, "stopping the agents and exiting")) return;
  awake::stop();
  // The network node ends with the daemon; its supervisor, seeing the stop,
  // starts no other.
  if (const std::int32_t node = state.node_pid.load(); node > 0) ::kill(node, SIGTERM);
  debug::stop_all();
  // The browsers end beside the agents.
  std::thread browsers([] { browser::shutdown(); });
  // The phones are shut down beside them.
  std::thread phones([&state] { devices::shutdown_all(state); });
  // And the dev servers.
  std::thread servers([] { services::shutdown_all(); });
  std::vector<SessionHandle> list = sessions(state);
  for (const SessionHandle& s : list) begin_stop(s);
  // Agents that outlive the grace are left to their holders' own stop.
  const auto deadline = std::chrono::steady_clock::now() + kAgentsGrace;
  while (std::chrono::steady_clock::now() < deadline && any_alive(list)) std::this_thread::sleep_for(kAlivePoll);
  save_screens(state, list);
  browsers.join();
  phones.join();
  servers.join();
  // The window streams end; the grants stay for the next daemon.
  windows::release_all();
  finish(state);
}

void exit_keep_agents(DaemonState& state) {
  if (!begin(state, "exiting; the agents keep running")) return;
  awake::stop();
  debug::stop_all();
  std::vector<SessionHandle> list = sessions(state);
  std::vector<std::shared_future<void>> readers;
  for (const SessionHandle& s : list) {
    if (std::optional<std::shared_future<void>> reader = release_reader(s)) readers.push_back(std::move(*reader));
  }
  // What the agents printed up to now reaches the screens before they are saved.
  for (const std::shared_future<void>& reader : readers) reader.wait();
  save_screens(state, list);
  // The dev servers run on in their holders; their output is read to now.
  services::detach_all();
  // The browsers and phones run on for the next daemon to take over.
  browser::save_all();
  devices::stop_streams();
  windows::release_all();
  finish(state);
}

}  // namespace vorod
