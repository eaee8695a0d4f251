/*
 * Finds the local port where a project's web app accepts connections, and starts the "web" service
 * when nothing does. A probe takes its ports from candidates in order of preference, tries the
 * last one that worked first, and hands the open socket to the caller. Ensure_web runs that probe
 * once before starting anything and again while it polls, reading web_state in between to notice a
 * crash. The starter and the cache are shared by all callers, each behind its own mutex, and
 * neither mutex is held during a connection attempt or a wait.
 */
#include "cli/daemon/services/web.h"

#include <sys/socket.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "cli/daemon/portals/loopback.h"
#include "cli/daemon/proxy/proxy.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/services/registry.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"

namespace services {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using proto::ServiceState;

std::mutex starter_mu;
WebStarter starter;  // guarded by starter_mu

// Where a full probe last got through. Using a cached entry does not renew `at`, so after 5 s the
// ports are tried in candidate order again and one nearer the front can win.
struct Found {
  int family = AF_INET;
  std::uint16_t port = 0;
  Clock::time_point at;
};
std::mutex cache_mu;
std::map<fs::path, Found> cache;  // guarded by cache_mu

// Compares spellings and never looks at the disk: path equality goes element by element, so /a//b
// equals /a/b, while a symlink to the folder does not match it.
bool same_folder(const fs::path& a, const fs::path& b) { return a.native() == b.native() || a == b; }

std::vector<std::uint16_t> candidates(vorod::DaemonState& state, const fs::path& folder, const portals::Portal& portal) {
  std::vector<std::uint16_t> out;
  // Order is priority, because connect_web takes the first port that answers. A repeated port
  // keeps its first place: 3000, 5173, 3000 gives 3000, 5173.
  const auto add = [&](std::uint16_t p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  if (std::optional<WebState> web = web_state(folder);
      web && web->port && (web->state == ServiceState::Starting || web->state == ServiceState::Running)) {
    add(*web->port);
  }
  for (const vorod::SessionHandle& s : vorod::sessions(state)) {
    proto::SessionInfo info = s->info();
    if (info.ports.empty()) continue;
    std::optional<portals::Entry> of = portals::find(info.cwd);
    if (!of || !same_folder(of->first, folder)) continue;
    for (std::uint16_t p : info.ports) add(p);
  }
  const std::optional<portals::Portal> now = portals::get(folder);
  // Without a web command nothing tells which port the app took, so nine ports are added: base
  // 4000 gives 4000 to 4008.
  if (!now || !command_for(folder, *now, "web")) {
    for (std::uint16_t p = portal.base; p <= portal.base + 8; ++p) add(p);
  }
  return out;
}

}  // namespace

std::optional<WebState> web_state(const fs::path& folder) {
  ServiceHandle web = find_running(folder, "web");
  if (!web) return std::nullopt;
  // One lock covers all three reads, so port, state and output belong to the same moment.
  std::lock_guard<std::mutex> lock(web->mu);
  return WebState{web->port, web->state, output_log::tail(web->log, 8)};
}

UniqueFd connect_web(vorod::DaemonState& state, const fs::path& folder, const portals::Portal& portal) {
  const std::vector<std::uint16_t> ports = candidates(state, folder, portal);
  std::optional<Found> fresh;
  {
    std::lock_guard<std::mutex> lock(cache_mu);
    auto it = cache.find(folder);
    if (it != cache.end()) fresh = it->second;
  }
  const Clock::time_point now = Clock::now();
  // The cached port must still be a candidate: once the service or session that reported it is
  // gone, whatever listens there may not be this project's.
  if (fresh && (now < fresh->at || now - fresh->at < std::chrono::seconds(5)) &&
      std::find(ports.begin(), ports.end(), fresh->port) != ports.end()) {
    UniqueFd fd(portals::connect_loopback(fresh->family, fresh->port, std::chrono::milliseconds(200)));
    if (fd.get() >= 0) return fd;
  }
  for (std::uint16_t p : ports) {
    for (int family : {AF_INET, AF_INET6}) {
      UniqueFd fd(portals::connect_loopback(family, p, std::chrono::milliseconds(100)));
      if (fd.get() < 0) continue;
      std::lock_guard<std::mutex> lock(cache_mu);
      cache[folder] = Found{family, p, Clock::now()};
      return fd;
    }
  }
  return UniqueFd();
}

Result<std::optional<std::string>> ensure_web(vorod::DaemonState& state, const fs::path& given,
                                              std::optional<proto::SessionId> started_by, int wait_s) {
  // Copied so that the call below runs without the mutex, and set_web_starter does not wait for
  // it.
  WebStarter start_by;
  {
    std::lock_guard<std::mutex> lock(starter_mu);
    start_by = starter;
  }
  if (start_by) return start_by(given);
  std::optional<portals::Entry> portal = portals::open(given);
  if (!portal) return Error(i18n::tr("Could not reserve ports for this app"));
  const fs::path folder = portal->first;
  // An app with nothing running and nothing to start it has no address to
  // give, whatever the proxy's state.
  const bool running = connect_web(state, folder, portal->second).get() >= 0;
  if (!running && !command_for(folder, portal->second, "web")) return std::optional<std::string>();
  (void)proxy::start();
  const std::optional<std::uint16_t> port = proxy::current_port();
  if (!port) return Error(i18n::tr("The app address is not available (no free port for the proxy)"));
  const std::string address = portals::app_address(portal->second.slug, *port);
  if (running) return std::optional<std::string>(address);
  Result<std::pair<proto::SessionId, bool>> started = start(state, folder, std::nullopt, started_by);
  if (!started) return std::move(started).error();
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(wait_s);
  for (;;) {
    // Checked before the probe, so a `wait_s` of 0 returns the address right after the start,
    // whether or not the app answers yet.
    if (Clock::now() >= deadline) return std::optional<std::string>(address);
    if (connect_web(state, folder, portal->second).get() >= 0) return std::optional<std::string>(address);
    if (std::optional<WebState> web = web_state(folder); web && web->state == ServiceState::Crashed) {
      std::string tail;
      for (const std::string& line : web->tail) tail += (tail.empty() ? "" : "\n") + line;
      return Error(i18n::tr("The dev server exited on startup:\n%{tail}", {{"tail", tail}}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

void set_web_starter(WebStarter given) {
  std::lock_guard<std::mutex> lock(starter_mu);
  starter = std::move(given);
}

}  // namespace services
