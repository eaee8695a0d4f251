#include "cli/daemon/services/overview.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/proxy/phone.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/services/registry.h"
#include "cli/daemon/session/session.h"
#include "core/procs.h"
#include "core/proto/server_msg.h"

namespace services {
namespace {

namespace fs = std::filesystem;

struct Shared {
  std::mutex mu;
  std::optional<std::vector<proto::PortalInfo>> last_sent;  // guarded by mu
  portals::DockerScan docker;                             // guarded by mu
};
Shared& shared() {
  static Shared s;
  return s;
}

// Publishes run one after another, so lists leave in the order compared.
std::mutex publish_mu;

std::mutex daemon_mu;
std::weak_ptr<vorod::DaemonState> daemon_slot;  // guarded by daemon_mu

struct Follower {
  vorod::FrameSender to;
  std::optional<proto::SessionId> service;
};
std::mutex followers_mu;
std::map<vorod::ConnectionId, Follower> followers;  // guarded by followers_mu
std::atomic<bool> follow_flag{false};
// Held while the figures are measured or cleared, each deciding on the
// follow flag read under it: a measurement the tick began just before the
// last follower left then ends before the figures are cleared, and never
// writes them back afterwards.
std::mutex figures_mu;

// The followers' figures go when the last follower leaves.
void clear_figures() {
  std::lock_guard<std::mutex> clearing(figures_mu);
  if (follow_flag.load()) return;  // followed again meanwhile
  for (const ServiceHandle& s : running()) {
    std::lock_guard<std::mutex> lock(s->mu);
    s->cpu.reset();
    s->memory.reset();
    s->sample = procs::ServiceSample{};
  }
  raise_publish();
}

// Removes a follower; whether it was the last one.
bool drop(vorod::ConnectionId connection) {
  std::lock_guard<std::mutex> lock(followers_mu);
  if (followers.erase(connection) == 0 || !followers.empty()) return false;
  follow_flag.store(false);
  return true;
}

// The lines pushed since the last delivery (and the newest delivered line
// again when its repeat count grew); marks them delivered.
std::vector<proto::LogLine> undelivered(Service& service) {
  std::lock_guard<std::mutex> lock(service.mu);
  OutputLog& log = service.log;
  const std::size_t size = log.lines.size();
  const std::size_t fresh =
      static_cast<std::size_t>(std::min<std::uint64_t>(log.total - std::min(log.delivered, log.total), size));
  std::size_t from = size - fresh;
  if (log.last_changed && from > 0) --from;
  std::vector<proto::LogLine> out(log.lines.begin() + static_cast<std::ptrdiff_t>(from), log.lines.end());
  log.delivered = log.total;
  log.last_changed = false;
  return out;
}

void send_lines() {
  std::map<proto::SessionId, std::vector<vorod::FrameSender>> by_service;
  {
    std::lock_guard<std::mutex> lock(followers_mu);
    for (const auto& [connection, f] : followers) {
      if (f.service) by_service[*f.service].push_back(f.to);
    }
  }
  if (by_service.empty()) return;
  for (const ServiceHandle& s : running()) {
    auto it = by_service.find(s->id);
    if (it == by_service.end()) continue;
    std::vector<proto::LogLine> lines = undelivered(*s);
    if (lines.empty()) continue;
    std::optional<vorod::SharedFrame> frame =
        vorod::encode_shared(proto::ServerMsg::ServiceLog{s->id, std::move(lines)});
    if (!frame) continue;
    for (const vorod::FrameSender& to : it->second) to.send(*frame);
  }
}

// A path's text that compares as text the way the path compares component
// by component: relative paths before absolute ones, then the components
// with each run of separators as one byte that sorts before every other.
std::string component_key(const fs::path& path) {
  const std::string& text = path.native();
  std::string key(1, path.has_root_directory() ? '\x01' : '\0');
  key.reserve(text.size() + 1);
  std::size_t i = 0;
  while (i < text.size() && text[i] == '/') ++i;
  for (; i < text.size(); ++i) {
    if (text[i] != '/') {
      key += text[i];
    } else if (key.back() != '\0') {
      key += '\0';
    }
  }
  return key;
}

}  // namespace

void sort_overview(std::vector<proto::PortalInfo>& list) {
  // Each project's key made once: comparing keys as text costs far less than
  // comparing paths component by component at every step of the sort.
  std::vector<std::pair<std::string, std::size_t>> order;
  order.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) order.emplace_back(component_key(list[i].project), i);
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (const int c = a.first.compare(b.first); c != 0) return c < 0;
    return list[a.second].slug < list[b.second].slug;
  });
  std::vector<proto::PortalInfo> sorted;
  sorted.reserve(list.size());
  for (const auto& [key, i] : order) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

std::vector<proto::PortalInfo> overview(vorod::DaemonState& state) {
  std::vector<portals::SessionPorts> sessions;
  for (const vorod::SessionHandle& s : vorod::sessions(state)) {
    proto::SessionInfo info = s->info();
    if (info.ports.empty()) continue;
    sessions.push_back(portals::SessionPorts{procs::resolve_path(info.cwd), info.id, std::move(info.ports)});
  }
  const std::vector<portals::Entry> table = portals::list();
  std::vector<ServiceHandle> handles = running();
  portals::DockerScan scan = docker_scan();
  std::vector<proto::PortalInfo> out = portals::infos(table, sessions, table, scan, handles);
  sort_overview(out);
  return out;
}

bool same_overview(const std::vector<proto::PortalInfo>& a, const std::vector<proto::PortalInfo>& b) {
  // Paths compare by their components, the figures as stored (never NaN).
  return a == b;
}

void publish(vorod::DaemonState& state) {
  std::lock_guard<std::mutex> order(publish_mu);
  std::vector<proto::PortalInfo> list = overview(state);
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.last_sent && same_overview(*s.last_sent, list)) return;
    s.last_sent = list;
  }
  vorod::broadcast_to_kind0(state, proto::ServerMsg::Services{std::move(list)});
}

void publish() {
  if (vorod::StateHandle state = daemon()) publish(*state);
}

void set_daemon(const vorod::StateHandle& state) {
  std::lock_guard<std::mutex> lock(daemon_mu);
  daemon_slot = state;
}

vorod::StateHandle daemon() {
  std::lock_guard<std::mutex> lock(daemon_mu);
  return daemon_slot.lock();
}

portals::DockerScan docker_scan() {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.docker;
}

void set_docker_entry(const fs::path& folder, portals::DockerEntry entry) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  s.docker[folder] = std::move(entry);
}

void follow(vorod::DaemonState& state, vorod::ConnectionId connection, const vorod::FrameSender& to, bool on,
            std::optional<proto::SessionId> id) {
  if (!on) {
    if (drop(connection)) clear_figures();
    return;
  }
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(followers_mu);
    first = followers.empty();
    followers[connection] = Follower{to, id};
    follow_flag.store(true);
  }
  if (!first) return;
  sample_usage();
  publish(state);
}

void connection_closed(vorod::ConnectionId connection) {
  if (drop(connection)) clear_figures();
}

bool followed() { return follow_flag.load(); }

void sample_usage() {
  std::lock_guard<std::mutex> measuring(figures_mu);
  if (!follow_flag.load()) return;
  const auto now = std::chrono::steady_clock::now();
  for (const ServiceHandle& s : running()) {
    std::vector<int> tree = service_processes(*s);
    if (tree.empty()) continue;
    const procs::Usage usage = procs::usage_of(tree);
    std::lock_guard<std::mutex> lock(s->mu);
    procs::record_sample(s->sample, usage, now);
    // A figure that is not a number would make every overview differ.
    const std::optional<float> cpu = s->sample.cpu_percent;
    s->cpu = cpu && std::isfinite(*cpu) ? cpu : std::nullopt;
    s->memory = s->sample.memory;
  }
}

void tick(vorod::DaemonState& state, std::uint64_t count) {
  send_lines();
  if (count % 10 == 0 && followed()) {
    sample_usage();
    raise_publish();
  }
  if (count % 5 == 0 && take_publish()) publish(state);
  // Phone links nobody used for 30 minutes close.
  if (count % 25 == 0) {
    for (std::size_t closed = proxy::close_idle(std::chrono::steady_clock::now()).size(); closed > 0; --closed) {
      publish(state);
    }
  }
}

void reset_overview() {
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    s.last_sent.reset();
    s.docker.clear();
  }
  std::lock_guard<std::mutex> lock(followers_mu);
  followers.clear();
  follow_flag.store(false);
}

}  // namespace services
